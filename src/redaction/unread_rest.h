#pragma once
// What a first recognition of a picture left for a second one. The first
// look reads most of a screenshot surely; the lines it was unsure of, and the
// text it did not see at all (a dark panel, a window on a desktop of another
// shade), are where a second look can still find something. Covering every
// surely read line with the colour around it leaves the engine only that
// rest, which it recognises in a fraction of the time of the whole picture,
// with every box still where it stands on the picture.

#include <vector>

#include "core/image.h"
#include "recorder/text/text_recognition.h"

namespace sarvik::redaction {

// Below this a line counts as unsure: screen text read right scores above it.
inline constexpr float kSureConfidence = 85;

// For each line, whether the second look may go without it: read with at
// least kSureConfidence, holding three marks or more, and not on the same
// row right next to a line that is kept (the engine cuts a text it misreads
// into pieces, some of which it is sure of).
std::vector<bool> lines_to_cover(const std::vector<recorder::OcrLine>& lines);

// `picture` with the box of each line lines_to_cover picks (grown by 2
// pixels, clipped to the picture) filled with the median colour of the
// pixels just around it.
Image cover_sure_lines(const Image& picture, const std::vector<recorder::OcrLine>& lines);

// A quarter of the picture or more dark: a window on a dark desktop, however
// small, where one threshold for the whole picture loses the window's text
// and each part needs its own, or a dark page. A light page, a dark side
// panel included, reads under one threshold, which costs a fraction of
// thresholding part by part on a noisy JPEG.
bool of_several_shades(const Image& picture);

}  // namespace sarvik::redaction
