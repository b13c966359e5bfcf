#pragma once
// What a step's own texts reveal, its pictures must not show. A typing
// step's picture is taken just before the last key, so its field shows the
// text unfinished ("anna.schmidt@example." of an address), which no pattern
// finds, while the step's text holds the whole of it. The findings in the
// step's texts, and in the texts of the step before it (whose field the
// picture may show as well), are looked for in the picture's recognised
// lines by their beginnings.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction/detection.h"

namespace sarvik::redaction {

// The texts of one step that may hold what its pictures show.
struct StepTexts {
  std::string_view title, description, tip, window_title;
};

class RevealedTexts {
 public:
  RevealedTexts() = default;
  // The findings of `detector` in each of `texts`.
  RevealedTexts(const Detector& detector, std::span<const std::string_view> texts);

  // For each of the recording's steps, in order: the findings of its texts
  // and of the texts of the step before it.
  static std::vector<RevealedTexts> of_steps(const Detector& detector, std::span<const StepTexts> steps);

  bool empty() const { return findings_.empty(); }

  // Whether the recognised line, normalised as for detection, shows the
  // beginning of one of the findings. A beginning counts only when it is
  // meaningful: at least kMinShownChars characters and at least half of the
  // finding, reaching an address's "@" and a password's value past its
  // separator. A short or common start ("anna" of an address, "password:"
  // of a password) is an ordinary word of many screens, masked nowhere else.
  bool shown_in(std::string_view line) const;

  // Stands for the findings in the keys under which what the masking found
  // on a picture is kept: another text is another key, so a step whose text
  // changed is never answered by a masking of the text before. Empty when
  // nothing is revealed, so the keys of such pictures stay as they were.
  const std::string& key() const { return key_; }

  bool operator==(const RevealedTexts&) const = default;

  static constexpr std::size_t kMinShownChars = 6;

 private:
  struct Finding {
    std::string text;        // normalised, ASCII letters lowered
    std::size_t needed = 0;  // bytes of it a shown beginning must cover
    bool operator==(const Finding&) const = default;
  };
  std::vector<Finding> findings_;
  std::string key_;
};

}  // namespace sarvik::redaction
