#pragma once
// The parts a picture is recognised in. The engine's memory grows with the
// pixels it is handed (its own copies of the picture and its layout of every
// blob), so a picture that would be larger than the working size once
// enlarged is recognised in overlapping parts, one after another, each within
// that size. Pictures of the screens the recorder sees stay whole.

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace sarvik::recorder {

struct OcrCrop;

// Enlarged pixels handed to the engine at once: a 4K screen enlarged twice.
inline constexpr std::uint64_t kWorkingPixels = std::uint64_t(3840) * 2160 * 4;
// Neighbouring parts share this many pixels of the picture, more than the
// width of an address or a number in large screen text, so such a text lies
// whole in at least one part.
inline constexpr std::uint32_t kWorkingOverlap = 640;

// `region` itself when it holds at most kWorkingPixels once enlarged `scale`
// times; otherwise overlapping parts of it that do, spread evenly, row by
// row from the top left. Each part lies inside the region.
std::vector<OcrCrop> working_parts(const OcrCrop& region, std::uint32_t scale);

// Every pixel the same: such a part holds no text.
bool one_colour(const platform::Image& image);

}  // namespace sarvik::recorder
