#pragma once
// Text recognition of screenshot files: the recognised lines of a picture
// (optionally cropped, enlarged and pre-processed), the same bounded in time,
// and the recorder's own word search that finds where a text stands.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/ocr.h"
#include "platform/platform.h"
#include "recorder/pictures/screenshot.h"

namespace sarvik::recorder {

// One recognised line. The box unites the boxes of the line's words, in
// pixels of the picture as read and cropped (the enlargement divided out);
// a line without words has the box 0, 0, 0, 0. The confidence is that of
// its least sure word (0 to 100; 100 for a line without words).
struct OcrLine {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float confidence = 100;
  bool operator==(const OcrLine&) const = default;
};

// One recognised word of the recorder's search, in pixels of the file.
struct OcrWord {
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const OcrWord&) const = default;
};

// A region of the picture as read; clamped to the picture.
struct OcrCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class ResizeFilter : std::uint8_t { nearest = 0, triangle = 1, catmull_rom = 2, gaussian = 3, lanczos3 = 4 };

// Pre-processing before recognition; any other value leaves the picture as it is.
inline constexpr int kVariantNone = 0;
inline constexpr int kVariantGrey = 1;
inline constexpr int kVariantBinary = 2;
inline constexpr int kVariantInvertedGrey = 3;
inline constexpr int kVariantInvertedColour = 4;
// Grey, recognised with a threshold for each part of the picture.
inline constexpr int kVariantUnevenGrey = 5;

inline constexpr std::chrono::milliseconds kOcrTimeout{15'000};
// The longest wall time a time-limited recognition is waited for.
inline constexpr std::chrono::milliseconds kOcrWallCap{180'000};
// How long a recognition stopped at its wall bound is given to stop.
inline constexpr std::chrono::milliseconds kOcrStopWait{2'000};

// The wall time after which a recognition with CPU-time `limit` whose thread
// gets no CPU time counts as hung: limit × max(2, load ÷ cores + 1), so that
// one waiting for a core on a busy machine is not cut off, and never more
// than kOcrWallCap (or the limit itself, when that is longer).
std::chrono::milliseconds ocr_wall_bound(std::chrono::milliseconds limit, double load, unsigned cores);

// The process-wide engine for the platform's OCR capability, made on first
// use: the user's languages, else "zh-CN". "OCR engine unavailable" when
// neither can be made (nothing is kept, so the next call tries again).
Result<std::shared_ptr<platform::OcrEngine>> get_ocr_engine(const platform::Platform& platform);

// Reads and decodes the file, crops, enlarges `scale` times with `filter`,
// pre-processes by `variant` and recognises it on the calling thread, a picture
// larger than the working size in parts (working_parts.h).
Result<std::vector<OcrLine>> ocr_image_lines(const platform::Platform& platform,
                                             const std::filesystem::path& image_path, std::optional<OcrCrop> crop,
                                             ResizeFilter filter, std::uint32_t scale, int variant);

// A JPEG or PNG file's bytes as a platform picture, as the engines take it.
Result<platform::Image> decode_picture(std::string_view bytes);

// The file read and decoded, then recognised as ocr_picture_on_threads does
// with no crop and no pre-processing, within `limit`.
Result<std::vector<OcrLine>> ocr_image_lines_with_timeout(const platform::Platform& platform,
                                                          const std::filesystem::path& image_path,
                                                          std::chrono::milliseconds limit = kOcrTimeout);

// The picture file decoded, "read screenshot failed: " and the cause when it
// cannot be read.
Result<platform::Image> read_screenshot(const std::filesystem::path& image_path);

// One recognition of a decoded picture: the crop (none: the whole picture),
// enlarged twice, pre-processed by `variant`.
struct OcrPass {
  std::optional<OcrCrop> crop;
  int variant = kVariantNone;
};

// `pass` of `picture` on one of the process's OCR threads, whose engines stay
// loaded between calls (at most one thread per core; a call may wait for
// one), waited for. A `limit` is CPU time of the recognition, so a busy
// machine does not fail it: once used up the recognition is stopped and the
// answer, given once it has stopped, is "OCR timeout after 15s of CPU time"
// (also when its thread used up the limit in a layout that never asks to
// stop: the wait sees that thread's CPU clock). One that has not ended
// ocr_wall_bound (by the machine's load at the call) after it was taken up
// and whose thread no longer gets on (next to no CPU time), or any at
// kOcrWallCap, is stopped too, waited for kOcrStopWait at most, and answered
// "OCR timeout after 45s of wall time" (the bound).
// `cancelled`, asked on the OCR thread while it recognises, stops it
// with kOcrCancelledText. An exception the engine raises is raised again on
// the calling thread, as if it had recognised itself.
Result<std::vector<OcrLine>> ocr_picture_on_threads(const platform::Platform& platform,
                                                    std::shared_ptr<const platform::Image> picture, const OcrPass& pass,
                                                    std::optional<std::chrono::milliseconds> limit,
                                                    platform::OcrCancelCheck cancelled = {});

// The answer of a recognition asked for once the program ends.
inline constexpr const char* kOcrEndedText = "OCR stopped: Sarvik is closing.";

// For the program's end: no recognition is taken up from now on (each is
// answered kOcrEndedText), and the call waits up to `limit` for those under
// way, which their callers' cancels stop, to end with all they hold, so
// that none still runs while the process's objects are destroyed. False
// when one still ran at the limit.
bool end_recognitions(std::chrono::milliseconds limit);

// ocr_image_lines_with_timeout of `region` of `image` (clipped to it), which
// goes through a PNG file named `file_name` in the private temp folder
// because recognition reads files. The file is the user's alone, never
// written through a link, and removed afterwards. The boxes are in pixels of
// the region.
Result<std::vector<OcrLine>> ocr_region_via_temp_png(const platform::Platform& platform, const Image& image,
                                                     const PixelRect& region, std::string_view file_name);

// How many threads serve the timed recognitions now.
std::size_t timed_ocr_thread_count();
// The most there are: one per core the process may use.
std::size_t timed_ocr_thread_limit();

// Which limit ended a recognition.
enum class OcrLimit { cpu_time, wall_time };
// "OCR timeout after {limit} of CPU time" (or "of wall time"), the limit
// written as 15s or 250ms.
std::string ocr_timeout_text(std::chrono::milliseconds limit, OcrLimit which = OcrLimit::cpu_time);

// Every word of the file, with an engine made for this call. None when the
// file can't be read or nothing was recognised.
std::optional<std::vector<OcrWord>> ocr_words(const platform::Platform& platform,
                                              const std::filesystem::path& image_path);

// The matching form of a text: ASCII lower case with the letters OCR confuses
// folded together (0→o, 1 and l→i, 2→z, 5→s, 8→b), everything else dropped.
std::string normalize_ocr_text(std::string_view text);

// The texts `locate` searches for, normalised, in the order it tries them:
// an address's host, the query parameters, then the needle or three
// fragments of a long one.
std::vector<std::string> locate_candidates(std::string_view needle);

// Where `needle` stands on the picture, in pixels of the file; none when it
// can't be found. Only ever logs.
std::optional<PixelRect> locate(const platform::Platform& platform, const std::filesystem::path& image_path,
                                std::string_view needle);

}  // namespace sarvik::recorder
