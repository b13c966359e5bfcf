#pragma once
// The leveled diagnostic log: records of (target, level, text) for warnings
// that nobody reads in a normal run. The program attaches no sink, so a
// record costs one atomic load; a test attaches one to see what was said.
// The text is built only when the attached sink takes the record's level.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace sarvik::diag {

// Ordered from the most to the least severe.
enum class Level { error, warn, info, debug, trace };

struct Record {
  std::string target;  // the module that speaks, e.g. "sarvik::ai::commands"
  Level level = Level::info;
  std::string text;
};

using Sink = std::function<void(const Record&)>;

namespace detail {
// The least severe level the attached sink takes, or -1 with no sink.
extern std::atomic<int> max_level;
void deliver(Record record);
}  // namespace detail

inline bool enabled(Level level) {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_acquire);
}

// Hands the record to the sink when one takes `level`; `make_text` runs only then.
template <class MakeText>
void log(Level level, std::string_view target, MakeText&& make_text) {
  if (!enabled(level)) return;
  detail::deliver(Record{std::string(target), level, std::string(std::forward<MakeText>(make_text)())});
}

inline void warn(std::string_view target, std::string_view text) {
  log(Level::warn, target, [&] { return std::string(text); });
}

// Attaches `sink` for records of `max_level` and more severe ones for the
// life of the object, replacing any sink attached before; detaches on
// destruction. Records may arrive on any thread.
class ScopedSink {
 public:
  ScopedSink(Level max_level, Sink sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
};

}  // namespace sarvik::diag
