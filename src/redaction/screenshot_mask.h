#pragma once
// Sensitive text in pictures: the OCR service recognises the text lines, the
// detector looks at each, and the whole box of every line with a finding is
// filled with a solid colour or blurred. Three entry points: a step's
// screenshot masked in place (trying harder when the first recognition finds
// nothing), a screenshot masked into a copy, and a Base64 picture masked
// before it goes to a language model. All three block while OCR runs: call
// them on worker threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/screenshot_store.h"
#include "platform/platform.h"
#include "recorder/text/text_recognition.h"
#include "redaction/detection.h"
#include "redaction/kept_copies.h"
#include "redaction/known_findings.h"
#include "redaction/revealed_texts.h"

namespace sarvik::redaction {

using platform::Image;

// The answer of a masking that the program's end stopped.
inline constexpr const char* kMaskingEndedText = "Masking stopped: Sarvik is closing.";

// Opaque #212936.
inline constexpr std::uint8_t kBlockColour[4] = {0x21, 0x29, 0x36, 0xFF};

// The line's box grown by 4 pixels on every side, its corner moved no
// further than 0 (the size stays, so a line at the edge gets 4 more pixels
// on the far side). Saturates at the 32-bit limits; NaN becomes 0.
PixelRect grow_line_box(const recorder::OcrLine& line);

// A box in picture pixels may reach past the picture: both clip it first. The blur needs a clipped region of
// at least 2 by 2 pixels and leaves a smaller one alone; it reads nothing
// outside the region (edge pixels stand in for their missing neighbours).
void fill_region_solid(Image& image, const PixelRect& box);
// `stop`, asked between the blur's rounds, ends a long blur early and
// leaves the region half blurred: blur_region then answers false.
bool blur_region(Image& image, const PixelRect& box, const std::function<bool()>& stop = {});
// The blur of a found text line: the box in blocks of half its height, each
// its mean colour, under a blur whose reach follows the height, so text of
// any size and weight is left unreadable. Clipped like blur_region.
void blur_text_line(Image& image, const PixelRect& box);

// Masks the grown box of each line whose normalised text holds a finding
// (an address whose dots OCR read as commas counts): filled when `block`,
// else blurred. Returns the number of lines masked.
std::uint32_t mask_sensitive_ocr_lines(Image& image, const std::vector<recorder::OcrLine>& lines,
                                       const Detector& detector, bool block);

// <temp>/sarvik_redacted, where masked copies go, and its _backup folder for
// the originals of screenshots masked in place.
std::filesystem::path redacted_dir();
std::filesystem::path redaction_backup_dir();
// <temp>/sarvik_ai_redact, for the pictures of the model-side masking.
std::filesystem::path ai_redaction_dir();

// The picture file decoded by its content, as RGBA; "open image failed: "
// and the cause when it cannot be read.
Result<Image> read_picture(const std::filesystem::path& path);

// Writes a masked picture over a screenshot of the recorder's folder, in the
// format its extension names: the original is first copied to the backup
// folder, then the picture replaces the file in one rename. Nothing is
// written for a path outside that folder, a link or another format. A write
// failure is `save_failed` and its cause.
Result<void> save_masked_in_place(const db::ScreenshotStore& store, const std::filesystem::path& path,
                                  const Image& masked, std::string_view save_failed = "save redacted image failed: ");

// Masks a screenshot of the recorder's folder in place. Recognises the whole
// picture (time-limited, colour), then, while nothing is found, once more in
// grey with a threshold for each part, at what the first look did not read
// surely (see unread_rest.h), every look on the process's OCR threads.
// `cancelled` stops the looks under way (the answer is then
// kOcrCancelledText). Returns the number of lines masked; 0 leaves the
// file untouched. Otherwise the original is first copied to the backup folder
// and the masked picture replaces the file in one rename, so the file is never
// seen half-written. With `known`, a picture whose bytes it knows is not
// recognised but given the boxes found before, and what is found is learned.
// A line showing the beginning of what `revealed` holds is masked too.
Result<std::uint32_t> redact_step_screenshot_file(const platform::Platform& platform, const db::ScreenshotStore& store,
                                                  const std::filesystem::path& path, const Detector& detector,
                                                  bool block,
                                                  std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout,
                                                  const platform::OcrCancelCheck& cancelled = {},
                                                  KnownFindings* known = nullptr, const RevealedTexts& revealed = {});

// What `kept` holds of `source` as the file is now, taken without a look: a
// picture found clean, or its masked copy given under the picture's own name
// in `output_dir`, masked for what `revealed` holds. None when nothing is
// kept or the copy cannot be given.
std::optional<KeptCopies::Kept> take_kept_copy(const KeptCopies& kept, const std::filesystem::path& source,
                                               const std::filesystem::path& output_dir,
                                               const RevealedTexts& revealed = {});

// Masks a screenshot into a copy under its own name in `output_dir` (one of
// an earlier run is replaced), recognised exactly as the in-place masking
// does, so an export masks what a scan of the same picture masks (`known`
// as there). None when nothing was found; the source is never changed.
// `cancelled` stops the looks under way, as for the in-place masking. With
// `kept`, what it keeps of the picture as it is now is taken without a look,
// and a sure masking is kept there for the next time. `revealed` as for the
// in-place masking.
Result<std::optional<std::filesystem::path>> redact_screenshot_copy(
    const platform::Platform& platform, const std::filesystem::path& source, const Detector& detector, bool block,
    const std::filesystem::path& output_dir, std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout,
    KnownFindings* known = nullptr, const platform::OcrCancelCheck& cancelled = {}, const KeptCopies* kept = nullptr,
    const RevealedTexts& revealed = {});

// Masks the picture file given as standard Base64 and returns the masked
// picture as Base64 PNG; none for an empty input or when nothing was found,
// and the caller then keeps its picture.
Result<std::optional<std::string>> redact_ai_screenshot(const platform::Platform& platform,
                                                        std::string_view picture_base64, const Detector& detector,
                                                        bool block,
                                                        std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout,
                                                        const platform::OcrCancelCheck& cancelled = {});

}  // namespace sarvik::redaction
