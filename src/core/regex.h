#pragma once
// Regular expressions over UTF-8 text, on RE2: linear-time matching whatever
// the pattern or the text, so a user's pattern can never hang a scan. Every
// module that matches built-in or user-typed patterns goes through here.
//
// Matching is leftmost-first (alternatives in the order written, greedy
// repetition), offsets are bytes of the UTF-8 text, and "(?i)" folds case by
// Unicode simple case folding. \s, \d and \w (and \S, \D, \W) are Unicode
// classes rather than RE2's ASCII ones, so an ideographic space or a
// full-width digit counts where a user would expect it to.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace re2 {
class RE2;
}

namespace sarvik::regex {

// A match's bytes [start, end) of the searched text.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Match&) const = default;
};

// A compiled pattern. Compile once and share: matching keeps no state, so one
// object may be used from several threads at once, and copies are cheap.
class Regex {
 public:
  // Fails with RE2's reason when the pattern is not valid UTF-8, has bad
  // syntax, uses what RE2 does not offer (look-around, back-references) or is
  // too large to compile.
  static Result<Regex> compile(std::string_view pattern);

  // The leftmost match that starts at or after byte `from`; the text before
  // `from` still counts for "^" and "\b".
  std::optional<Match> find(std::string_view text, std::size_t from = 0) const;

  // Every match from left to right, none overlapping: each search starts at
  // the end of the previous match, one code point further when that match
  // was empty.
  std::vector<Match> find_all(std::string_view text) const;

 private:
  explicit Regex(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

// The pattern as it is compiled: \s \d \w \S \D \W replaced by Unicode
// classes, inside and outside brackets (\W inside brackets has no RE2 form
// and stays RE2's). Text between \Q and \E is left alone.
std::string with_unicode_classes(std::string_view pattern);

}  // namespace sarvik::regex
