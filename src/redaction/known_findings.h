#pragma once
// What the screenshot masking found on each picture of a recording, kept in
// the database beside the recording (and deleted with it), so that a picture
// is recognised once until its bytes or the settings that decide the
// findings change: a second export, or an export after a scan, paints the
// boxes it knows instead of recognising the picture again. Only the boxes of
// the masked lines are kept, never a recognised text.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/result.h"
#include "db/connection.h"
#include "platform/platform.h"
#include "redaction/detection.h"
#include "settings/redaction_config.h"

namespace sarvik::redaction {

// Raised whenever the looks the masking takes at a picture, or the
// detector's code around its patterns (the boundary sets, the normalising
// of a line), change what they find, so that findings of the older ones are
// not taken for the new. The patterns themselves key the findings on their
// own (built_in_detectors_text).
inline constexpr int kLooksRevision = 1;

// The most boxes kept for one picture; a stored entry with more is not read.
inline constexpr std::size_t kMaxKnownBoxes = 4096;

// The SHA-256 of `bytes`, in hex.
std::string hex_digest(std::string_view bytes);

// The digest of the picture file's bytes: any change of the file (a crop, an
// annotation, an upload) is another picture.
inline std::string picture_digest(std::string_view bytes) { return hex_digest(bytes); }

// What decides the findings on a picture: the categories and patterns, the
// built-in `detectors` that match them, the OCR engine that reads it and the
// looks' revision, as one digest.
std::string findings_settings_key(const platform::Platform& platform, const settings::RedactionConfig& config,
                                  std::string_view detectors = built_in_detectors_text());

// The findings of one recording under one settings key: those read from the
// store and those learned by this run. Shared by a run's threads.
class KnownFindings {
 public:
  KnownFindings(std::string recording_id, std::string settings_key)
      : recording_id_(std::move(recording_id)), settings_key_(std::move(settings_key)) {}

  // The grown boxes of the lines masked on the picture of `digest` (empty:
  // nothing was found); none when the picture is not known.
  std::optional<std::vector<PixelRect>> find(const std::string& digest) const;
  // A finished masking's boxes; a failed or cancelled one teaches nothing.
  void learn(const std::string& digest, std::vector<PixelRect> boxes);
  // Known from the store, before the run learned anything.
  void know(const std::string& digest, std::vector<PixelRect> boxes);

  const std::string& recording_id() const { return recording_id_; }
  const std::string& settings_key() const { return settings_key_; }
  std::map<std::string, std::vector<PixelRect>> learned() const;

 private:
  std::string recording_id_;
  std::string settings_key_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<PixelRect>> known_;
  std::map<std::string, std::vector<PixelRect>> learned_;
};

// Reads into `known` the stored findings of its recording under its
// settings. A store that cannot be read (a file opened as it stands, without
// the table) gives nothing, and an entry that does not read is left out:
// those pictures are recognised again.
void load_known_findings(db::Connection& conn, KnownFindings& known);

// Stores what `known` learned and drops the recording's findings under other
// settings, in one savepoint. A failure keeps nothing new and is the caller's
// to pass over: the pictures are then recognised again next time.
Result<void> store_known_findings(db::Connection& conn, const KnownFindings& known);

}  // namespace sarvik::redaction
