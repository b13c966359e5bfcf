#pragma once
// Removing the pictures no one names. Builders that fail halfway, the
// recorder's merges and the editor's trimmed undo history all leave files in
// the screenshot store that nothing shows any more; a sweep removes them.

#include <cstddef>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/screenshot_store.h"

namespace sarvik::db {

// Removes every file of the program's naming in the store's folder that no
// step row, undo entry or merge snapshot of the database names, sparing the
// pictures a living hold covers. Removes nothing when the database cannot
// be read whole: a file is removed only when it is known to be unused. The
// caller holds the connection for the whole sweep, so no command stores a
// new name meanwhile. `also` are more pictures to remove on the same terms
// whatever their names, when the store holds them (those of a deleted
// recording's steps). The originals that masking in place kept, the
// thumbnails and the kept masked copies of every picture no longer in the
// store go too, however it went, so no unmasked copy outlives what used it;
// so do writes of those that a kill left half done. Gives the number of
// pictures removed.
std::size_t remove_unnamed_screenshots(Connection& conn, const ScreenshotStore& store,
                                       const std::vector<std::string>& also = {});

}  // namespace sarvik::db
