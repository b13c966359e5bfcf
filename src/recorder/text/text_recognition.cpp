#include "recorder/text/text_recognition.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>
#include <utility>

#include "core/cores.h"
#include "core/guard.h"
#include "core/image_codec.h"
#include "core/numeric.h"
#include "core/paths.h"
#include "core/png.h"
#include "core/poisonable.h"
#include "core/resample.h"
#include "core/time.h"
#include "core/utf8.h"
#include "recorder/text/working_parts.h"

namespace sarvik::recorder {

namespace fs = std::filesystem;
using platform::OcrEngine;
using platform::OcrTextLine;

namespace {

constexpr const char* kEngineUnavailable = "OCR engine unavailable";

// The largest enlarged picture handed to the engine: past it the scale is
// unreasonable and the allocation would only fail later.
constexpr std::uint64_t kMaxScaledBytes = (std::uint64_t(1) << 31) - 1;

// The engine is shared by every recognition of the process, for the OCR
// capability it was made from; a platform with another capability (a test's
// fake) gets an engine of its own.
struct EngineCache {
  std::weak_ptr<platform::Ocr> source;
  std::shared_ptr<OcrEngine> engine;
};

Poisonable<EngineCache>& engine_cache() {
  // Never destroyed, like the timed threads that read it: one of them may
  // still be recognising (its caller gave up waiting) while the process exits.
  static auto* cache = new Poisonable<EngineCache>;
  return *cache;
}

Result<std::string> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error(std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return error(std::strerror(errno));
  return bytes;
}

// Created afresh or emptied, readable by the user alone; a link in its place
// is refused rather than followed, so nothing outside the folder is written.
Result<void> write_private_file(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error("open " + path.string() + ": " + std::generic_category().message(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      return error("write " + path.string() + ": " + std::generic_category().message(saved));
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) return error("close " + path.string() + ": " + std::generic_category().message(errno));
  return {};
}

Result<Image> read_picture(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return error("read screenshot failed: " + bytes.error());
  auto image = decode_picture(*bytes);
  if (!image) return error("read screenshot failed: " + image.error());
  return image;
}

OcrCrop clamp_crop(const Image& image, const OcrCrop& crop) {
  const std::uint32_t x = std::min(crop.x, image.width);
  const std::uint32_t y = std::min(crop.y, image.height);
  return {x, y, std::min(crop.width, image.width - x), std::min(crop.height, image.height - y)};
}

Image crop_picture(const Image& image, const OcrCrop& crop) {
  const OcrCrop inside = clamp_crop(image, crop);
  Image out(inside.width, inside.height);
  for (std::uint32_t row = 0; row < inside.height; ++row)
    std::memcpy(out.pixel(0, row), image.pixel(inside.x, inside.y + row), out.stride());
  return out;
}

// Resampling kernels over the distance in source pixels, with their reach.
codec::ResampleKernel kernel_for(ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::triangle: return codec::triangle_kernel();
    case ResizeFilter::catmull_rom:
      return {[](double x) {
                x = std::abs(x);
                if (x < 1) return (9 * x * x * x - 15 * x * x + 6) / 6;
                if (x < 2) return (-3 * x * x * x + 15 * x * x - 24 * x + 12) / 6;
                return 0.0;
              },
              2};
    case ResizeFilter::gaussian:
      return {[](double x) { return std::exp(-x * x / 0.5) / std::sqrt(std::numbers::pi * 0.5); }, 3};
    case ResizeFilter::lanczos3: return codec::lanczos3_kernel();
    case ResizeFilter::nearest: break;
  }
  return {nullptr, 0};
}

Image enlarge_smooth(const Image& image, std::uint32_t scale, const codec::ResampleKernel& kernel) {
  Image out(image.width * scale, image.height * scale);
  codec::RowResampler rows(image.rgba.data(), image.width, image.height, out.width, out.height, kernel);
  for (std::uint32_t y = 0; y < out.height; ++y) rows.next_row(out.pixel(0, y));
  return out;
}

Image enlarge_nearest(const Image& image, std::uint32_t scale) {
  Image out(image.width * scale, image.height * scale);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* src = image.pixel(0, y / scale);
    std::uint8_t* dst = out.pixel(0, y);
    for (std::uint32_t x = 0; x < out.width; ++x) std::memcpy(dst + std::size_t(x) * 4, src + (x / scale) * 4, 4);
  }
  return out;
}

Result<Image> enlarge(Image image, std::uint32_t scale, ResizeFilter filter) {
  if (scale == 1) return image;
  if (std::uint64_t(image.width) * scale * image.height * scale * 4 > kMaxScaledBytes)
    return error("encode scaled screenshot failed: picture too large");
  const codec::ResampleKernel kernel = kernel_for(filter);
  if (!kernel.weight || image.width == 0 || image.height == 0) return enlarge_nearest(image, scale);
  return enlarge_smooth(image, scale, kernel);
}

std::uint8_t grey_of(const std::uint8_t* p) {
  // Rec. 709 luma, the weights screen text is drawn for.
  return std::uint8_t((2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u);
}

// Recolours every pixel opaque; `map` takes the pixel and returns its grey or
// writes its channels.
template <class F>
void for_each_pixel(Image& image, F&& map) {
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    map(&image.rgba[i]);
    image.rgba[i + 3] = 255;
  }
}

void set_grey(std::uint8_t* p, std::uint8_t v) { p[0] = p[1] = p[2] = v; }

void preprocess(Image& image, int variant) {
  switch (variant) {
    case kVariantGrey:
    case kVariantUnevenGrey: for_each_pixel(image, [](std::uint8_t* p) { set_grey(p, grey_of(p)); }); return;
    case kVariantBinary:
      for_each_pixel(image, [](std::uint8_t* p) { set_grey(p, grey_of(p) > 128 ? 255 : 0); });
      return;
    case kVariantInvertedGrey:
      for_each_pixel(image, [](std::uint8_t* p) { set_grey(p, std::uint8_t(255 - grey_of(p))); });
      return;
    case kVariantInvertedColour:
      for_each_pixel(image, [](std::uint8_t* p) {
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(255 - p[c]);
      });
      return;
    default:
      // The engine sees colour with premultiplied alpha: a transparent pixel
      // reads as black.
      for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
          image.rgba[i + c] = std::uint8_t((unsigned(image.rgba[i + c]) * image.rgba[i + 3] + 127) / 255);
      return;
  }
}

OcrLine line_of(const OcrTextLine& line, std::uint32_t scale) {
  OcrLine out{line.text};
  if (line.words.empty()) return out;
  double left = std::numeric_limits<double>::infinity(), top = left;
  double right = -left, bottom = -left;
  for (const auto& word : line.words) {
    left = std::min(left, word.box.x);
    top = std::min(top, word.box.y);
    right = std::max(right, word.box.x + word.box.width);
    bottom = std::max(bottom, word.box.y + word.box.height);
    out.confidence = std::min(out.confidence, float(word.confidence));
  }
  const double divisor = std::max<std::uint32_t>(scale, 1);
  out.x = float(left / divisor);
  out.y = float(top / divisor);
  out.width = float((right - left) / divisor);
  out.height = float((bottom - top) / divisor);
  return out;
}

// The region of `picture` (none: all of it), enlarged and pre-processed part
// by part (see working_parts.h), so only one part's copies exist at a time.
// The boxes are in pixels of the region.
Result<std::vector<OcrLine>> recognise_picture(const platform::Platform& platform, const Image& picture,
                                               std::optional<OcrCrop> crop, ResizeFilter filter, std::uint32_t scale,
                                               int variant, const platform::OcrCancelCheck& cancelled) {
  const OcrCrop region = clamp_crop(picture, crop.value_or(OcrCrop{0, 0, picture.width, picture.height}));
  // Parts keep enlargements small, but not past a scale that no single pixel survives.
  if (std::uint64_t(scale) * scale * 4 > kMaxScaledBytes)
    return error("encode scaled screenshot failed: picture too large");
  std::shared_ptr<OcrEngine> engine;
  const auto parts = working_parts(region, scale);
  std::vector<OcrLine> out;
  for (const OcrCrop& part : parts) {
    if (parts.size() > 1 && cancelled && cancelled()) return error(platform::kOcrCancelledText);
    Image image = crop_picture(picture, part);
    if (parts.size() > 1 && one_colour(image)) continue;
    SARVIK_ASSIGN_OR_RETURN(image, enlarge(std::move(image), scale, filter));
    preprocess(image, variant);
    if (!engine) {
      SARVIK_ASSIGN_OR_RETURN(engine, get_ocr_engine(platform));
    }
    SARVIK_ASSIGN_OR_RETURN(auto lines, variant == kVariantUnevenGrey ? engine->recognize_uneven(image, cancelled)
                                                                      : engine->recognize(image, cancelled));
    out.reserve(out.size() + lines.size());
    for (const auto& line : lines) {
      OcrLine found = line_of(line, scale);
      if (!line.words.empty()) {
        found.x += float(part.x - region.x);
        found.y += float(part.y - region.y);
      }
      out.push_back(std::move(found));
    }
  }
  return out;
}

Result<std::vector<OcrLine>> recognise_lines(const platform::Platform& platform, const fs::path& image_path,
                                             std::optional<OcrCrop> crop, ResizeFilter filter, std::uint32_t scale,
                                             int variant, const platform::OcrCancelCheck& cancelled) {
  SARVIK_ASSIGN_OR_RETURN(Image image, read_picture(image_path));
  return recognise_picture(platform, image, crop, filter, scale, variant, cancelled);
}

// The threads of the timed recognitions. They live as long as the process,
// so each keeps the languages its engine loaded (seconds of work for
// Tesseract) for every later recognition; one is added whenever a job finds
// no idle thread, up to one per core, and beyond that jobs wait their turn.
struct TimedOcrJob {
  std::function<void()> run;
  // Tells the waiter; called once the thread counts as idle again, so a
  // call made right after the answer finds this thread instead of adding one.
  std::function<void()> done;
};

struct TimedOcrThreads {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<TimedOcrJob> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  // Jobs taken up and not yet gone, what they hold (the picture, the
  // platform's engines) included.
  std::size_t running = 0;
  bool closing = false;
  std::condition_variable settled;
};

TimedOcrThreads& timed_ocr_threads() {
  // Never destroyed: its threads still wait on it while the process exits.
  static auto* threads = new TimedOcrThreads;
  return *threads;
}

void serve_timed_jobs(TimedOcrThreads& pool) {
  std::unique_lock<std::mutex> held(pool.mutex);
  ++pool.idle;
  while (true) {
    pool.wake.wait(held, [&] { return !pool.jobs.empty(); });
    --pool.idle;
    ++pool.running;
    TimedOcrJob job = std::move(pool.jobs.front());
    pool.jobs.pop_front();
    held.unlock();
    // A job that throws is reported and ends alone; the thread serves on.
    run_guarded(job.run);
    held.lock();
    ++pool.idle;
    held.unlock();
    run_guarded(job.done);
    job = {};
    held.lock();
    --pool.running;
    if (pool.running == 0 && pool.jobs.empty()) pool.settled.notify_all();
  }
}

Result<void> submit_timed_job(TimedOcrJob job) {
  auto& pool = timed_ocr_threads();
  std::lock_guard<std::mutex> held(pool.mutex);
  if (pool.closing) return error(kOcrEndedText);
  pool.jobs.push_back(std::move(job));
  if (pool.idle < pool.jobs.size() && pool.threads < timed_ocr_thread_limit()) {
    try {
      spawn_thread("ocr_worker_thread", [&pool] { serve_timed_jobs(pool); }).detach();
      ++pool.threads;
    } catch (const std::system_error& e) {
      // With a thread running the job still gets its turn.
      if (pool.threads == 0) {
        pool.jobs.pop_back();
        return error(std::string("OCR worker start failed: ") + e.what());
      }
    }
  }
  pool.wake.notify_one();
  return {};
}

std::shared_ptr<OcrEngine> fresh_word_engine(platform::Ocr& ocr) {
  if (auto engine = ocr.engine_for_user_languages(); engine && *engine) return *engine;
  for (const char* tag : {"zh-CN", "en-US"})
    if (auto engine = ocr.engine_for_language(tag); engine && *engine) return *engine;
  return nullptr;
}

bool is_space_or_colon(char32_t c) { return utf8::is_white_space(c) || c == U':' || c == U'\uFF1A'; }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t here = pos;
    const bool space = utf8::is_white_space(utf8::next_char(s, pos));
    if (space && start != std::string_view::npos) {
      tokens.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(s.substr(start));
  return tokens;
}

bool looks_like_host(std::string_view s) { return s.size() >= 5 && s.find('.') != std::string_view::npos; }

// The host of an address in the needle, if it names one.
std::optional<std::string_view> address_part(std::string_view needle) {
  std::size_t pos = 0;
  while (pos < needle.size()) {
    std::size_t next = pos;
    if (!is_space_or_colon(utf8::next_char(needle, next))) break;
    pos = next;
  }
  const std::string_view rest = needle.substr(pos);
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    const std::string_view after = rest.substr(scheme + 3);
    const std::string_view host = after.substr(0, after.find('/'));
    if (looks_like_host(host)) return host;
  }
  for (std::string_view token : split_white_space(rest)) {
    if (token.find('.') == std::string_view::npos) continue;
    if (token.front() == '#' || token.front() == '/' || token.front() == '?') continue;
    token = token.substr(0, token.find_first_of("#/?"));
    if (looks_like_host(token)) return token;
  }
  return std::nullopt;
}

struct Hit {
  std::size_t first = 0;
  std::size_t end = 0;
};

// Joins up to 28 words from each start; the hit over the most words wins,
// the first found on a tie.
std::optional<Hit> best_hit(const std::vector<std::string>& words, const std::vector<std::string>& candidates) {
  constexpr std::size_t kMaxWords = 28;
  constexpr std::size_t kSlack = 48;
  std::optional<Hit> best;
  for (const auto& candidate : candidates)
    for (std::size_t start = 0; start < words.size(); ++start) {
      std::string joined;
      const std::size_t stop = std::min(words.size(), start + kMaxWords);
      for (std::size_t k = start; k < stop; ++k) {
        joined += words[k];
        if (joined.find(candidate) != std::string::npos) {
          // A match that stands without the start word belongs to a later
          // start; counting it here would widen the box by unrelated words.
          const bool start_needed = joined.find(candidate, words[start].size()) == std::string::npos;
          if (start_needed && (!best || k + 1 - start > best->end - best->first)) best = Hit{start, k + 1};
          break;
        }
        if (joined.size() > candidate.size() + kSlack) break;
      }
    }
  return best;
}

}  // namespace

Result<Image> decode_picture(std::string_view bytes) { return codec::decode_image(bytes); }

Result<std::shared_ptr<OcrEngine>> get_ocr_engine(const platform::Platform& platform) {
  auto cache = engine_cache().lock();
  if (!cache) return error("OCR engine lock poisoned");
  auto& held = **cache;
  if (held.engine && held.source.lock() == platform.ocr) return held.engine;
  if (!platform.ocr) return error(kEngineUnavailable);
  std::shared_ptr<OcrEngine> engine;
  if (auto made = platform.ocr->engine_for_user_languages(); made) engine = *made;
  if (!engine)
    if (auto made = platform.ocr->engine_for_language("zh-CN"); made) engine = *made;
  if (!engine) return error(kEngineUnavailable);
  held.source = platform.ocr;
  held.engine = engine;
  return engine;
}

Result<std::vector<OcrLine>> ocr_image_lines(const platform::Platform& platform, const fs::path& image_path,
                                             std::optional<OcrCrop> crop, ResizeFilter filter, std::uint32_t scale,
                                             int variant) {
  return recognise_lines(platform, image_path, crop, filter, scale, variant, {});
}

std::size_t timed_ocr_thread_limit() { return usable_cores(); }

std::size_t timed_ocr_thread_count() {
  auto& pool = timed_ocr_threads();
  std::lock_guard<std::mutex> held(pool.mutex);
  return pool.threads;
}

std::string ocr_timeout_text(std::chrono::milliseconds limit, OcrLimit which) {
  const auto ms = limit.count();
  return "OCR timeout after " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms") +
         (which == OcrLimit::cpu_time ? " of CPU time" : " of wall time");
}

std::chrono::milliseconds ocr_wall_bound(std::chrono::milliseconds limit, double load, unsigned cores) {
  if (!(load > 0)) load = 0;
  const double factor = std::max(2.0, load / double(std::max(1u, cores)) + 1);
  const auto cap = std::max(kOcrWallCap, limit);
  const double bound_ms = double(limit.count()) * factor;
  if (!(bound_ms < double(cap.count()))) return cap;
  // Whole seconds when the limit is, so that the text reads "45s".
  const auto bound = std::chrono::milliseconds(std::int64_t(bound_ms));
  return limit.count() % 1000 == 0 ? std::chrono::ceil<std::chrono::seconds>(bound) : bound;
}

Result<std::vector<OcrLine>> ocr_image_lines_with_timeout(const platform::Platform& platform,
                                                          const fs::path& image_path, std::chrono::milliseconds limit) {
  SARVIK_ASSIGN_OR_RETURN(Image image, read_picture(image_path));
  return ocr_picture_on_threads(platform, std::make_shared<const Image>(std::move(image)), {}, limit);
}

Result<Image> read_screenshot(const fs::path& image_path) { return read_picture(image_path); }

namespace {

// What one pooled recognition of a decoded picture hands back. The caller's
// cancel check is called only under `check_mutex` and dropped when the
// caller stops waiting, so a recognition that outlives its caller never
// calls into what the caller owned.
struct PictureHandoff {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::vector<OcrLine>>> result;
  std::exception_ptr failure;
  // When the recognition was taken up; the wall-time bound counts from there.
  std::optional<std::chrono::steady_clock::time_point> started;
  // The recognising thread's CPU clock and its reading at the start, so the
  // waiter sees a recognition that works on without asking whether to stop.
  std::optional<clockid_t> cpu_clock;
  std::chrono::nanoseconds cpu_at_start{0};
  bool finished = false;
  std::atomic<bool> abandoned{false};
  // The recognition used up its CPU time and was stopped.
  std::atomic<bool> over_limit{false};
  std::mutex check_mutex;
  platform::OcrCancelCheck cancelled;
};

enum class RecognitionWait { finished, hung, over_limit, cancelled };

std::optional<std::chrono::nanoseconds> cpu_time_of(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return std::nullopt;
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The machine's load: the larger of its average over the last minute and
// the tasks runnable now, since the average lags a minute behind a burst of
// work (other recognitions and exports starting at once); 0 when unreadable.
double current_load() {
  std::ifstream in("/proc/loadavg");
  double average = 0;
  long runnable = 0;
  char slash = 0;
  if (!(in >> average)) return 0;
  double ignored = 0;
  in >> ignored >> ignored;
  if (in >> runnable >> slash && slash == '/') return std::max(average, double(runnable));
  return average;
}

// Waits for the recognition to end, or for the caller's cancel. With a
// limit, one whose thread used up the limit without stopping (a layout
// never asks) is stopped as over its limit, and one past `wall_bound` whose
// thread no longer gets on (under 2% of a core over the last second) as
// hung, as is any past kOcrWallCap; each is waited for kOcrStopWait to stop.
// A recognition that a busy machine slows down but that still works goes on
// to its CPU-time limit. `hung_after` is the wall time of a hung one.
RecognitionWait wait_for_recognition(PictureHandoff& handoff, std::optional<std::chrono::milliseconds> limit,
                                     std::optional<std::chrono::milliseconds> wall_bound,
                                     std::chrono::milliseconds& hung_after) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> held(handoff.mutex);
  const auto finished = [&] { return handoff.finished; };
  // The engine asks `cancelled` only while it reads words, not while it
  // lays a page out, which takes seconds on a busy picture: the wait asks
  // too, so that a cancel (the program's end among them) never waits for it.
  const auto cancelled_now = [&] {
    std::lock_guard<std::mutex> check(handoff.check_mutex);
    return handoff.cancelled && handoff.cancelled();
  };
  constexpr auto kCancelLook = std::chrono::milliseconds(50);
  constexpr auto kCpuLook = std::chrono::seconds(1);
  constexpr double kWorkingShare = 0.02;
  const auto stop_as = [&](RecognitionWait why) {
    handoff.abandoned = true;
    handoff.done.wait_for(held, kOcrStopWait, finished);
    return why;
  };
  std::optional<Clock::time_point> looked_at;
  std::chrono::nanoseconds cpu_then{0};
  for (;;) {
    if (handoff.done.wait_for(held, kCancelLook, finished)) return RecognitionWait::finished;
    if (cancelled_now()) return RecognitionWait::cancelled;
    // The bounds count from the start of the work, not from the queue.
    if (!limit || !wall_bound || !handoff.started) continue;
    const auto now = Clock::now();
    const auto ran = now - *handoff.started;
    const auto cpu = handoff.cpu_clock ? cpu_time_of(*handoff.cpu_clock) : std::nullopt;
    if (cpu && *cpu - handoff.cpu_at_start >= *limit) return stop_as(RecognitionWait::over_limit);
    const auto cap = std::max(kOcrWallCap, *limit);
    if (ran >= cap) {
      hung_after = cap;
      return stop_as(RecognitionWait::hung);
    }
    if (ran < *wall_bound || (looked_at && now - *looked_at < kCpuLook)) continue;
    const bool gets_on =
        cpu && looked_at && double((*cpu - cpu_then).count()) >= double((now - *looked_at).count()) * kWorkingShare;
    if (looked_at && !gets_on) {
      hung_after = *wall_bound;
      return stop_as(RecognitionWait::hung);
    }
    looked_at = now;
    if (cpu) cpu_then = *cpu;
  }
}

}  // namespace

bool end_recognitions(std::chrono::milliseconds limit) {
  auto& pool = timed_ocr_threads();
  std::unique_lock<std::mutex> held(pool.mutex);
  pool.closing = true;
  return pool.settled.wait_for(held, limit, [&] { return pool.running == 0 && pool.jobs.empty(); });
}

Result<std::vector<OcrLine>> ocr_picture_on_threads(const platform::Platform& platform,
                                                    std::shared_ptr<const Image> picture, const OcrPass& pass,
                                                    std::optional<std::chrono::milliseconds> limit,
                                                    platform::OcrCancelCheck cancelled) {
  auto handoff = std::make_shared<PictureHandoff>();
  handoff->cancelled = std::move(cancelled);
  TimedOcrJob job;
  job.run = [handoff, platform, picture = std::move(picture), pass, limit] {
    // The limit is CPU time of this thread, which does all of the
    // recognition: a busy machine slows a recognition down without making it
    // fail, while one that works on and on still ends.
    const auto cpu_start = thread_cpu_time();
    {
      std::lock_guard<std::mutex> held(handoff->mutex);
      handoff->started = std::chrono::steady_clock::now();
      clockid_t clock{};
      if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) handoff->cpu_clock = clock;
      handoff->cpu_at_start = cpu_start;
    }
    handoff->done.notify_all();
    const auto given_up = [&] {
      if (handoff->abandoned.load()) return true;
      if (limit && thread_cpu_time() - cpu_start >= *limit) {
        handoff->over_limit = true;
        return true;
      }
      std::lock_guard<std::mutex> held(handoff->check_mutex);
      return handoff->cancelled && handoff->cancelled();
    };
    if (given_up()) {
      std::lock_guard<std::mutex> held(handoff->mutex);
      handoff->result.emplace(error(platform::kOcrCancelledText));
      return;
    }
    try {
      auto lines = recognise_picture(platform, *picture, pass.crop, ResizeFilter::nearest, 2, pass.variant, given_up);
      std::lock_guard<std::mutex> held(handoff->mutex);
      handoff->result.emplace(std::move(lines));
    } catch (...) {
      // The waiter raises it again on its own thread; with nobody waiting
      // the pool reports it.
      if (handoff->abandoned) throw;
      std::lock_guard<std::mutex> held(handoff->mutex);
      handoff->failure = std::current_exception();
    }
  };
  job.done = [handoff] {
    std::lock_guard<std::mutex> held(handoff->mutex);
    handoff->finished = true;
    handoff->done.notify_all();
  };
  SARVIK_TRY(submit_timed_job(std::move(job)));
  std::optional<std::chrono::milliseconds> wall_bound;
  // The load average counts the runnable threads of the whole machine, so it
  // is shared over the machine's cores, not the ones this process may use.
  if (limit) wall_bound = ocr_wall_bound(*limit, current_load(), std::thread::hardware_concurrency());
  std::chrono::milliseconds hung_after{0};
  const RecognitionWait waited = wait_for_recognition(*handoff, limit, wall_bound, hung_after);
  if (waited == RecognitionWait::cancelled) {
    // The work stops at its next look at `abandoned`; what `cancelled`
    // refers to is the caller's, who is leaving.
    handoff->abandoned = true;
    std::lock_guard<std::mutex> check(handoff->check_mutex);
    handoff->cancelled = nullptr;
    return error(platform::kOcrCancelledText);
  }
  const bool hung = waited == RecognitionWait::hung;
  std::unique_lock<std::mutex> held(handoff->mutex);
  if (handoff->failure) std::rethrow_exception(handoff->failure);
  // A recognition stopped at its limit answers the time-out.
  const bool stopped = handoff->result && !*handoff->result && handoff->result->error() == platform::kOcrCancelledText;
  const bool timed_out = hung || waited == RecognitionWait::over_limit || (stopped && handoff->over_limit);
  if (handoff->finished && handoff->result && !timed_out) return std::move(*handoff->result);
  held.unlock();
  // Not even stopped: it is left to end on its own, its answer dropped.
  handoff->abandoned = true;
  {
    std::lock_guard<std::mutex> check(handoff->check_mutex);
    handoff->cancelled = nullptr;
  }
  if (!limit) return error("OCR recognition failed");
  return error(hung ? ocr_timeout_text(hung_after, OcrLimit::wall_time) : ocr_timeout_text(*limit));
}

Result<std::vector<OcrLine>> ocr_region_via_temp_png(const platform::Platform& platform, const Image& image,
                                                     const PixelRect& region, std::string_view file_name) {
  const OcrCrop crop{std::uint32_t(std::max(region.x, 0)), std::uint32_t(std::max(region.y, 0)),
                     std::uint32_t(std::max(region.width, 0)), std::uint32_t(std::max(region.height, 0))};
  const Image part = crop_picture(image, crop);
  SARVIK_ASSIGN_OR_RETURN(const std::string bytes, png::encode_rgba(part.width, part.height, part.rgba.data()));
  const fs::path dir = platform.paths->temp_dir();
  SARVIK_TRY(paths::ensure_private_dir(dir));
  const fs::path file = dir / file_name;
  auto written = write_private_file(file, bytes);
  auto lines = written ? ocr_image_lines_with_timeout(platform, file)
                       : Result<std::vector<OcrLine>>(std::move(written).take_error());
  std::error_code ec;
  fs::remove(file, ec);
  return lines;
}

std::optional<std::vector<OcrWord>> ocr_words(const platform::Platform& platform, const fs::path& image_path) {
  auto bytes = read_file_bytes(image_path);
  if (!bytes || bytes->empty()) return std::nullopt;
  auto image = decode_picture(*bytes);
  if (!image) return std::nullopt;
  auto engine = platform.ocr ? fresh_word_engine(*platform.ocr) : nullptr;
  if (!engine) {
    ocr_log("ocr_words: no OCR engine (profile + zh-CN + en-US all failed)");
    return std::nullopt;
  }
  auto lines = engine->recognize(*image, {});
  if (!lines) return std::nullopt;
  std::vector<OcrWord> words;
  for (const auto& line : *lines)
    for (const auto& word : line.words)
      words.push_back(OcrWord{word.text, truncate_i32(word.box.x), truncate_i32(word.box.y),
                              truncate_i32(word.box.width), truncate_i32(word.box.height)});
  if (words.empty()) {
    ocr_log("ocr_words: 0 words recognized");
    return std::nullopt;
  }
  ocr_log("ocr_words: " + std::to_string(words.size()) + " words recognized");
  return words;
}

std::string normalize_ocr_text(std::string_view text) {
  // Bytes of multi-byte characters are never ASCII, so walking bytes drops
  // exactly the non-ASCII characters.
  std::string out;
  for (const char raw : text) {
    char c = raw;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    switch (c) {
      case '0': c = 'o'; break;
      case '1':
      case 'l': c = 'i'; break;
      case '2': c = 'z'; break;
      case '5': c = 's'; break;
      case '8': c = 'b'; break;
      default: break;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::vector<std::string> locate_candidates(std::string_view raw_needle) {
  const std::string repaired = utf8::repair(raw_needle);
  const std::string_view needle = repaired;
  std::vector<std::string> candidates;
  const auto add = [&](std::string_view text) {
    std::string n = normalize_ocr_text(text);
    if (n.size() >= 4) candidates.push_back(std::move(n));
  };
  if (auto host = address_part(needle)) add(*host);
  if (const auto q = needle.find('?'); q != std::string_view::npos) {
    std::string_view query = needle.substr(q + 1);
    while (true) {
      const auto amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      if (const auto eq = piece.find('='); eq != std::string_view::npos) {
        const std::string_view name = piece.substr(0, eq);
        std::string_view value = piece.substr(eq + 1);
        while (!value.empty() && value.back() == '#') value.remove_suffix(1);
        if (value.size() >= 3) add(std::string(name) + "=" + std::string(value));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  const std::string n = normalize_ocr_text(needle);
  if (n.size() <= 24) {
    add(n);
  } else {
    const std::size_t quarter = n.size() / 4;
    add(n.substr(2, 18));
    add(n.substr(n.size() - 18));
    add(n.substr(quarter, 2 * quarter));
  }
  return candidates;
}

std::optional<PixelRect> locate(const platform::Platform& platform, const fs::path& image_path,
                                std::string_view needle) {
  auto words = ocr_words(platform, image_path);
  if (!words) return std::nullopt;
  const std::string norm = normalize_ocr_text(needle);
  if (norm.size() <= 3) {
    ocr_log("locate: needle too short after norm (" + std::to_string(norm.size()) + " chars)");
    return std::nullopt;
  }
  const auto candidates = locate_candidates(needle);
  if (candidates.empty()) {
    ocr_log("locate: no usable candidate fragments");
    return std::nullopt;
  }
  ocr_log("locate: " + std::to_string(candidates.size()) + " candidates (first: " +
          private_text_summary(candidates.front()) + ", needle norm len " + std::to_string(norm.size()) + ")");
  std::vector<std::string> normalised;
  normalised.reserve(words->size());
  for (const auto& word : *words) normalised.push_back(normalize_ocr_text(word.text));
  const auto hit = best_hit(normalised, candidates);
  if (!hit) return std::nullopt;
  ocr_log("locate: HIT words[" + std::to_string(hit->first) + ".." + std::to_string(hit->end) +
          "] (span=" + std::to_string(hit->end - hit->first) + ")");
  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
  for (std::size_t i = hit->first; i < hit->end; ++i) {
    const OcrWord& w = (*words)[i];
    left = std::min<std::int64_t>(left, w.x);
    top = std::min<std::int64_t>(top, w.y);
    right = std::max<std::int64_t>(right, std::int64_t(w.x) + w.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t(w.y) + w.height);
  }
  const std::int64_t width = right - left, height = bottom - top;
  if (width <= 0 || height <= 0) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return PixelRect{std::int32_t(left), std::int32_t(top), std::int32_t(std::min(width, kMax)),
                   std::int32_t(std::min(height, kMax))};
}

}  // namespace sarvik::recorder
