#include "core/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sarvik::codec {

namespace {

double sinc(double x) {
  if (x == 0) return 1;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

// For each target position along one axis, the source pixels it mixes and
// their weights, measured between pixel centres.
RowResampler::AxisTaps taps_for(std::uint32_t source, std::uint32_t target, const ResampleKernel& kernel) {
  struct Window {
    std::uint32_t first = 0;
    std::vector<double> weights;
  };
  std::vector<Window> windows(target);
  const double scale = double(source) / double(target);
  // A shrink widens the kernel so that it still sees every source pixel.
  const double widen = std::max(scale, 1.0);
  const double support = kernel.support * widen;
  std::size_t count = 1;
  for (std::uint32_t out = 0; out < target; ++out) {
    const double centre = (double(out) + 0.5) * scale;
    const std::int64_t first = std::max<std::int64_t>(std::int64_t(std::floor(centre - support)), 0);
    const std::int64_t last =
        std::min<std::int64_t>(std::int64_t(std::ceil(centre + support)), std::int64_t(source) - 1);
    Window& window = windows[out];
    window.first = std::uint32_t(first);
    double sum = 0;
    for (std::int64_t s = first; s <= last; ++s) {
      const double w = kernel.weight((double(s) + 0.5 - centre) / widen);
      window.weights.push_back(w);
      sum += w;
    }
    if (sum != 0) {
      for (double& w : window.weights) w /= sum;
    } else {
      // Only a kernel that vanishes everywhere in reach gets here: take the
      // nearest source pixel.
      window.first = std::uint32_t(std::min<std::int64_t>(std::int64_t(centre), std::int64_t(source) - 1));
      window.weights.assign(1, 1.0);
    }
    count = std::max(count, window.weights.size());
  }
  // No window holds more pixels than the source has, so a window of `count`
  // fits once its start is moved back from the end.
  RowResampler::AxisTaps taps;
  taps.count = count;
  taps.first.resize(target);
  taps.weights.assign(std::size_t(target) * count, 0.0f);
  for (std::uint32_t out = 0; out < target; ++out) {
    const Window& window = windows[out];
    const std::uint32_t first = std::min(window.first, std::uint32_t(source - count));
    taps.first[out] = first;
    float* weights = &taps.weights[std::size_t(out) * count + (window.first - first)];
    for (std::size_t k = 0; k < window.weights.size(); ++k) weights[k] = float(window.weights[k]);
  }
  return taps;
}

// Round half away from zero, as every value here is clamped to 0 or more first.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Four channels of one pixel at once.
using Pixel4 = float __attribute__((vector_size(16)));

}  // namespace

ResampleKernel triangle_kernel() {
  return {[](double x) { return std::max(0.0, 1 - std::abs(x)); }, 1};
}

ResampleKernel lanczos3_kernel() {
  return {[](double x) { return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0; }, 3};
}

RowResampler::RowResampler(const std::uint8_t* source, std::uint32_t source_w, std::uint32_t source_h,
                           std::uint32_t target_w, std::uint32_t target_h, ResampleKernel kernel)
    : source_(source), source_w_(source_w), source_h_(source_h), target_w_(target_w), target_h_(target_h) {
  if (source_w == 0 || source_h == 0 || target_w == 0 || target_h == 0) {
    target_h_ = 0;
    return;
  }
  // Sinc is 0 at every whole distance but the centre, so an unchanged axis
  // would come out the same; copying it also keeps the bytes exact.
  copy_across_ = source_w == target_w;
  copy_down_ = source_h == target_h;
  if (!copy_across_) {
    across_taps_ = taps_for(source_w, target_w, kernel);
    source_row_.resize(std::size_t(source_w) * 4);
  }
  ring_size_ = 1;
  if (!copy_down_) {
    down_taps_ = taps_for(source_h, target_h, kernel);
    ring_size_ = down_taps_.count;
  }
  if (!(copy_across_ && copy_down_)) {
    ring_.resize(ring_size_ * target_w * 4);
    ring_row_.assign(ring_size_, -1);
  }
  if (!copy_down_) {
    window_.resize(ring_size_);
    sum_.resize(std::size_t(target_w) * 4);
  }
}

const float* RowResampler::across(std::uint32_t y) {
  const std::size_t slot = y % ring_size_;
  float* row = &ring_[slot * target_w_ * 4];
  if (ring_row_[slot] == std::int64_t(y)) return row;
  ring_row_[slot] = y;
  const std::uint8_t* src = source_ + std::size_t(y) * source_w_ * 4;
  if (copy_across_) {
    for (std::size_t i = 0; i < std::size_t(target_w_) * 4; ++i) row[i] = src[i];
    return row;
  }
  float* pixels = source_row_.data();
  for (std::size_t i = 0; i < std::size_t(source_w_) * 4; ++i) pixels[i] = src[i];
  const std::size_t count = across_taps_.count;
  const float* weights = across_taps_.weights.data();
  for (std::uint32_t x = 0; x < target_w_; ++x, weights += count) {
    const float* p = pixels + std::size_t(across_taps_.first[x]) * 4;
    Pixel4 sum{0, 0, 0, 0};
    for (std::size_t k = 0; k < count; ++k, p += 4) {
      Pixel4 v;
      std::memcpy(&v, p, sizeof v);
      sum += v * weights[k];
    }
    std::memcpy(row + std::size_t(x) * 4, &sum, sizeof sum);
  }
  return row;
}

bool RowResampler::next_row(std::uint8_t* out) {
  if (next_ >= target_h_) return false;
  const std::uint32_t y = next_++;
  const std::size_t n = std::size_t(target_w_) * 4;
  if (copy_across_ && copy_down_) {
    std::memcpy(out, source_ + std::size_t(y) * n, n);
    return true;
  }
  if (copy_down_) {
    const float* row = across(y);
    for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(row[i]);
    return true;
  }
  const std::size_t count = down_taps_.count;
  const std::uint32_t first = down_taps_.first[y];
  const float* weights = &down_taps_.weights[std::size_t(y) * count];
  // Every row of the window is filtered across before the sum, so that none
  // pushes another out of the ring midway.
  for (std::size_t k = 0; k < count; ++k) window_[k] = across(first + std::uint32_t(k));
  float* sum = sum_.data();
  {
    const float w = weights[0];
    const float* row = window_[0];
    for (std::size_t i = 0; i < n; ++i) sum[i] = w * row[i];
  }
  for (std::size_t k = 1; k < count; ++k) {
    const float w = weights[k];
    const float* row = window_[k];
    for (std::size_t i = 0; i < n; ++i) sum[i] += w * row[i];
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(sum[i]);
  return true;
}

Image resize_lanczos3(const Image& source, std::uint32_t target_w, std::uint32_t target_h) {
  Image out{target_w, target_h, std::vector<std::uint8_t>(std::size_t(target_w) * target_h * 4)};
  RowResampler rows(source.rgba.data(), source.width, source.height, target_w, target_h);
  for (std::uint32_t y = 0; rows.next_row(out.rgba.data() + std::size_t(y) * target_w * 4); ++y) {
  }
  return out;
}

}  // namespace sarvik::codec
