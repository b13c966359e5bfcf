#pragma once
// Resizing packed RGBA pictures to an exact size with a separable kernel.
// The rows come out one at a time, so a caller that streams them never holds
// the resized picture whole.

#include <cstdint>
#include <vector>

#include "core/image_codec.h"

namespace sarvik::codec {

// A resampling kernel over the distance in source pixels; source pixels
// farther than `support` are not weighed.
struct ResampleKernel {
  double (*weight)(double);
  double support;
};

// sinc(x) * sinc(x / 3) inside three lobes.
ResampleKernel lanczos3_kernel();

// 1 - |x| inside one pixel: widened by a shrink, it averages every source
// pixel an output pixel covers.
ResampleKernel triangle_kernel();

// Produces the rows of a `source_w` x `source_h` RGBA picture resized to
// `target_w` x `target_h`, top to bottom. When shrinking, the kernel is
// widened by the factor so that every source pixel counts; each output
// pixel's weights are normalised to sum to 1 over the source pixels that
// exist. The weights are found in double precision and summed in single
// precision, four channels at once, and each result is rounded once: within
// one level of the exact sum. An axis whose size does not change is copied,
// not filtered. The source must outlive the resampler; sizes of 0 give no rows.
class RowResampler {
 public:
  RowResampler(const std::uint8_t* source, std::uint32_t source_w, std::uint32_t source_h, std::uint32_t target_w,
               std::uint32_t target_h, ResampleKernel kernel = lanczos3_kernel());

  // Writes the next target row (target_w * 4 bytes) to `out`; false after the last one.
  bool next_row(std::uint8_t* out);

  // One axis: every target position mixes `count` source pixels from its
  // first one on, with weights[position * count + k]. The count is the same
  // for every position (short windows padded with zero weights), so the
  // inner loops have no bounds of their own.
  struct AxisTaps {
    std::size_t count = 0;
    std::vector<std::uint32_t> first;
    std::vector<float> weights;
  };

 private:
  // The source row `y` filtered across, from the ring of rows kept.
  const float* across(std::uint32_t y);

  const std::uint8_t* source_;
  std::uint32_t source_w_, source_h_, target_w_, target_h_;
  AxisTaps across_taps_, down_taps_;
  bool copy_across_ = false, copy_down_ = false;
  std::uint32_t next_ = 0;
  // Source rows filtered across, slot y % ring size holding row y; a row is
  // filtered once however many target rows use it.
  std::vector<float> ring_;
  std::vector<std::int64_t> ring_row_;
  std::size_t ring_size_ = 0;
  std::vector<float> source_row_;  // one source row as floats
  std::vector<const float*> window_;
  std::vector<float> sum_;
};

// The whole picture resized with Lanczos3 (a copy when the size is the same).
Image resize_lanczos3(const Image& source, std::uint32_t target_w, std::uint32_t target_h);

}  // namespace sarvik::codec
