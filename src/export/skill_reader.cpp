#include "export/skill_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "core/json_text.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;
using json::TextReader;
using json::Value;

namespace {

constexpr std::string_view kSchema = "sarvik.skill.manifest/v1";
constexpr std::size_t kMaxManifestBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxStepsBytes = std::size_t(64) << 20;
// Far more than any recording holds, and few enough that reading a package
// stays quick and small whatever its steps file holds.
constexpr std::size_t kMaxSkillSteps = 100000;

// ---- values -------------------------------------------------------------

template <class T>
constexpr std::string_view expected_text() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  return "";
}

Result<void> convert(TextReader& in, Result<void> done) {
  if (!done) return in.fail(done.error());
  return {};
}

// A text, flag or integer; a container in its place is a wrong kind, named
// without being read.
template <class T>
Result<void> read_scalar(TextReader& in, std::size_t depth, T& out) {
  const char c = in.peek();
  if (c == '{' || c == '[') return in.fail_at_next(json::invalid_type(c == '{' ? Value::object() : Value::array(),
                                                              expected_text<T>()).text);
  SARVIK_ASSIGN_OR_RETURN(Value v, in.value(depth));
  return convert(in, json::read_into(out, v));
}

template <class T>
Result<void> read_scalar(TextReader& in, std::size_t depth, std::optional<T>& out) {
  if (in.peek() == 'n') {
    SARVIK_ASSIGN_OR_RETURN(Value v, in.value(depth));
    if (v.is_null()) {
      out.reset();
      return {};
    }
  }
  T inner{};
  SARVIK_TRY(read_scalar(in, depth, inner));
  out = std::move(inner);
  return {};
}

Result<void> read_pair(TextReader& in, std::size_t depth, std::optional<SkillPoint>& out) {
  SARVIK_ASSIGN_OR_RETURN(Value v, in.value(depth));
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return in.fail(json::invalid_type(v, "an array of length 2").text);
  if (v.size() < 2) return in.fail(json::invalid_length(v.size(), "an array of length 2").text);
  if (v.size() > 2) return in.fail("trailing characters");
  SkillPoint p;
  SARVIK_TRY(convert(in, json::read_into(p.first, v[0])));
  SARVIK_TRY(convert(in, json::read_into(p.second, v[1])));
  out = p;
  return {};
}

Result<void> read_any(TextReader& in, std::size_t depth, std::optional<Value>& out) {
  SARVIK_ASSIGN_OR_RETURN(Value v, in.value(depth));
  if (v.is_null())
    out.reset();
  else
    out = std::move(v);
  return {};
}

// ---- records ------------------------------------------------------------

template <class R>
struct Field {
  std::string_view name;
  // Reads the member's value, which stands at `depth`.
  Result<void> (*read)(TextReader&, std::size_t depth, R&);
};

template <class R, std::size_t N>
struct RecordShape {
  std::string_view struct_name;
  std::array<Field<R>, N> fields;
  // The leading fields that must be given.
  std::size_t required = 0;
};

template <class R, std::size_t N>
Result<R> read_record(TextReader& in, std::size_t depth, const RecordShape<R, N>& shape) {
  R record{};
  const char c = in.peek();
  if (c == '{') {
    SARVIK_TRY(in.open('{', depth));
    std::array<bool, N> given{};
    for (bool first = true;; first = false) {
      SARVIK_ASSIGN_OR_RETURN(auto key, in.next_key(first));
      if (!key) break;
      std::size_t i = 0;
      while (i < N && shape.fields[i].name != *key) ++i;
      if (i == N) {
        SARVIK_TRY(in.skip());
        continue;
      }
      if (given[i]) return in.fail(json::duplicate_field(*key).text);
      given[i] = true;
      SARVIK_TRY(shape.fields[i].read(in, depth + 1, record));
    }
    for (std::size_t i = 0; i < shape.required; ++i)
      if (!given[i]) return in.fail(json::missing_field(shape.fields[i].name).text);
    return record;
  }
  if (c == '[') {
    SARVIK_TRY(in.open('[', depth));
    std::size_t i = 0;
    for (bool first = true;; first = false) {
      SARVIK_ASSIGN_OR_RETURN(bool more, in.next_element(first));
      if (!more) break;
      if (i == N) return in.fail_at_next("trailing characters");
      SARVIK_TRY(shape.fields[i].read(in, depth + 1, record));
      ++i;
    }
    if (i < shape.required)
      return in.fail(json::invalid_length(i, std::string(shape.struct_name) + " with " + std::to_string(N) +
                                                 " elements")
                         .text);
    return record;
  }
  SARVIK_ASSIGN_OR_RETURN(Value v, in.value(depth));
  return in.fail(json::invalid_type(v, shape.struct_name).text);
}

#define SKILL_SCALAR(R, member) \
  Field<R> { #member, [](TextReader& in, std::size_t d, R& r) { return read_scalar(in, d, r.member); } }

const RecordShape<SkillManifestFiles, 3> kFilesShape{
    "struct SkillManifestFiles",
    {SKILL_SCALAR(SkillManifestFiles, skill), SKILL_SCALAR(SkillManifestFiles, screenshots),
     SKILL_SCALAR(SkillManifestFiles, steps)}};

const RecordShape<SkillQuality, 5> kQualityShape{
    "struct SkillQuality",
    {SKILL_SCALAR(SkillQuality, total), SKILL_SCALAR(SkillQuality, intent_vague), SKILL_SCALAR(SkillQuality, with_point),
     SKILL_SCALAR(SkillQuality, with_anchor), SKILL_SCALAR(SkillQuality, with_screenshot)}};

const RecordShape<SkillManifest, 7> kManifestShape{
    "struct SkillManifest",
    {SKILL_SCALAR(SkillManifest, schema), SKILL_SCALAR(SkillManifest, name), SKILL_SCALAR(SkillManifest, title),
     SKILL_SCALAR(SkillManifest, app), SKILL_SCALAR(SkillManifest, recorded_at),
     Field<SkillManifest>{"files",
                          [](TextReader& in, std::size_t d, SkillManifest& r) -> Result<void> {
                            SARVIK_ASSIGN_OR_RETURN(r.files, read_record(in, d, kFilesShape));
                            return {};
                          }},
     Field<SkillManifest>{"quality",
                          [](TextReader& in, std::size_t d, SkillManifest& r) -> Result<void> {
                            SARVIK_ASSIGN_OR_RETURN(r.quality, read_record(in, d, kQualityShape));
                            return {};
                          }}},
    3};

#define SKILL_PAIR(member) \
  Field<SkillStepData> { #member, [](TextReader& in, std::size_t d, SkillStepData& r) { return read_pair(in, d, r.member); } }

const RecordShape<SkillStepData, 12> kStepShape{
    "struct SkillStepData",
    {SKILL_SCALAR(SkillStepData, n), SKILL_SCALAR(SkillStepData, action), SKILL_SCALAR(SkillStepData, intent),
     SKILL_SCALAR(SkillStepData, intent_vague), SKILL_SCALAR(SkillStepData, window), SKILL_PAIR(point),
     SKILL_PAIR(drag_to), SKILL_SCALAR(SkillStepData, scroll_delta), SKILL_SCALAR(SkillStepData, hotkey),
     SKILL_SCALAR(SkillStepData, text),
     Field<SkillStepData>{"anchor",
                          [](TextReader& in, std::size_t d, SkillStepData& r) { return read_any(in, d, r.anchor); }},
     SKILL_SCALAR(SkillStepData, screenshot)}};

// Each step of the list read whole and handed to `take`, one at a time, so a
// caller that only counts keeps none of them.
template <class Take>
Result<void> read_steps(TextReader& in, std::size_t depth, Take take) {
  if (in.peek() != '[') {
    const char c = in.peek();
    if (c == '{') return in.fail_at_next(json::invalid_type(Value::object(), "a sequence").text);
    SARVIK_ASSIGN_OR_RETURN(Value v, in.value(depth));
    return in.fail(json::invalid_type(v, "a sequence").text);
  }
  SARVIK_TRY(in.open('[', depth));
  std::size_t count = 0;
  for (bool first = true;; first = false) {
    SARVIK_ASSIGN_OR_RETURN(bool more, in.next_element(first));
    if (!more) return {};
    if (count == kMaxSkillSteps) return in.fail_at_next("more than " + std::to_string(kMaxSkillSteps) + " steps");
    SARVIK_ASSIGN_OR_RETURN(SkillStepData step, read_record(in, depth + 1, kStepShape));
    ++count;
    take(std::move(step));
  }
}

Result<void> read_step_list(TextReader& in, std::size_t depth, std::vector<SkillStepData>& out) {
  return read_steps(in, depth, [&](SkillStepData&& step) { out.push_back(std::move(step)); });
}

const RecordShape<SkillStepsFile, 1> kStepsFileShape{
    "struct SkillStepsFile",
    {Field<SkillStepsFile>{"steps",
                           [](TextReader& in, std::size_t d, SkillStepsFile& r) { return read_step_list(in, d, r.steps); }}}};

template <class R, std::size_t N>
Result<R> read_document(std::string_view text, const RecordShape<R, N>& shape) {
  TextReader in(text);
  SARVIK_ASSIGN_OR_RETURN(R record, read_record(in, 1, shape));
  SARVIK_TRY(in.finish());
  return record;
}

// ---- files --------------------------------------------------------------

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// A regular file read whole, at most `max_bytes`; a pipe or device is refused
// without waiting on it.
Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes, std::string_view too_large) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return error(system_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error(system_text(errno));
  if (S_ISDIR(st.st_mode)) return error(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  if (std::uintmax_t(st.st_size) > max_bytes) return error(std::string(too_large));
  std::string bytes;
  bytes.reserve(std::size_t(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(system_text(errno));
    }
    bytes.append(buffer, std::size_t(n));
    if (bytes.size() > max_bytes) return error(std::string(too_large));
  }
  if (!utf8::is_valid(bytes)) return error("stream did not contain valid UTF-8");
  return bytes;
}

enum class Kind { file, folder };

// True when `entry`, a relative path without "..", names a file or folder of
// that kind which, every link resolved, still lies inside `dir`.
bool is_inside(const fs::path& dir, std::string_view entry, Kind kind) {
  if (entry.empty()) return false;
  const fs::path relative(entry);
  if (relative.is_absolute() || relative.has_root_name()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(dir / relative, ec);
  if (ec) return false;
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t) return false;
  return kind == Kind::file ? fs::is_regular_file(target, ec) : fs::is_directory(target, ec);
}

std::string joined(const std::string& dir, std::string_view entry) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += entry;
  return out;
}

// The steps file checked as a whole, its steps counted and dropped one by one.
const RecordShape<std::size_t, 1> kStepCountShape{
    "struct SkillStepsFile", {Field<std::size_t>{"steps", [](TextReader& in, std::size_t d, std::size_t& n) {
                                                   return read_steps(in, d, [&](SkillStepData&&) { ++n; });
                                                 }}}};

Result<std::size_t> count_steps(const fs::path& path) {
  auto text = read_regular_file(path, kMaxStepsBytes, "file larger than 64 MiB");
  if (!text) return error("读取 steps.json 失败: " + text.error());
  auto count = read_document(*text, kStepCountShape);
  if (!count) return error("解析 steps.json 失败: " + count.error());
  return *count;
}

}  // namespace

Result<SkillManifest> deserialize_skill_manifest(std::string_view text) { return read_document(text, kManifestShape); }

Result<SkillStepsFile> deserialize_skill_steps_file(std::string_view text) {
  return read_document(text, kStepsFileShape);
}

Result<json::OrderedValue> load_skill_package(const std::string& dir) {
  const fs::path folder(dir);
  auto text = read_regular_file(folder / "skill.json", kMaxManifestBytes, "file larger than 1 MiB");
  if (!text) return error("读取 skill.json 失败: " + text.error());
  auto read = deserialize_skill_manifest(*text);
  if (!read) return error("解析 skill.json 失败: " + read.error());
  const SkillManifest& m = *read;
  if (m.schema != kSchema)
    return error("skill.json schema 不符，期望 sarvik.skill.manifest/v1，实得 " + m.schema);
  if (!is_inside(folder, m.files.skill, Kind::file))
    return error("skill.json 引用的 SKILL.md（" + m.files.skill + "）不存在");
  if (!is_inside(folder, m.files.screenshots, Kind::folder))
    return error("screenshots 目录（" + m.files.screenshots + "）不存在");
  std::size_t step_count = 0;
  if (!m.files.steps.empty()) {
    if (!is_inside(folder, m.files.steps, Kind::file))
      return error("skill.json 引用的 steps.json（" + m.files.steps + "）不存在");
    SARVIK_ASSIGN_OR_RETURN(step_count, count_steps(folder / m.files.steps));
  }
  // Members in ascending key order, as a generic object writes them.
  json::OrderedValue quality = json::OrderedValue::object();
  quality["intent_vague"] = m.quality.intent_vague;
  quality["total"] = m.quality.total;
  quality["with_anchor"] = m.quality.with_anchor;
  quality["with_point"] = m.quality.with_point;
  quality["with_shot"] = m.quality.with_screenshot;
  json::OrderedValue out = json::OrderedValue::object();
  out["app"] = m.app;
  out["name"] = m.name;
  out["quality"] = std::move(quality);
  out["recorded_at"] = m.recorded_at;
  out["screenshots_dir"] = utf8::repair(joined(dir, m.files.screenshots));
  out["skill_md"] = utf8::repair(joined(dir, m.files.skill));
  out["step_count"] = std::uint64_t(step_count);
  out["steps_file"] = m.files.steps.empty() ? json::OrderedValue(nullptr)
                                            : json::OrderedValue(utf8::repair(joined(dir, m.files.steps)));
  out["title"] = m.title;
  return out;
}

}  // namespace sarvik::exporting
