#pragma once
// Whether a text may be stored in a step. Every route a text takes into a
// recording (a typing run, a paste, a copy or cut, select-all, the text
// recognised near a click) gathers what it read into one record and asks
// one question; the answer rests on those facts and on what the recording
// learnt of its secrets so far: an element once read as a password field
// stays one, and a text once known as a password stays one, for the whole
// recording.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace sarvik::recorder {

inline constexpr const char* kPasswordMask = "[密码已隐藏]";

enum class Secrecy {
  none,
  password,    // a password field was read, or the text is known as a password
  possibly,    // a browser that exposed none of its fields: it may have been one
  unanswered,  // the accessibility service is up but answered none of the readings
  unshown,     // a terminal showed the keys neither by its tty nor in its text
};

// One reading of one element, without its text.
struct ElementReading {
  platform::ProcessId pid = 0;
  // Names the element among the session's; empty when unknown.
  std::string element;
  bool password = false;
};

ElementReading reading_of(const platform::FocusedText& reading);

// What a builder knows of the text it is about to write into a step. A new
// kind of reading is one more field: of an element (`readings`), or of the
// text as a whole.
struct TextFacts {
  // The text to be stored: a text known as a password is one wherever it goes.
  std::string_view text = {};
  // The elements the text came from or went into, read while it was made.
  std::vector<ElementReading> readings = {};
  // The clipboard's owner offered the text with a password manager's hint.
  bool password_hint = false;
  // The keys went to a browser that exposes none of its fields.
  bool fields_unexposed = false;
  // A reading the builder asked the accessibility service for went
  // unanswered in time.
  bool unanswered = false;
  // The keys went to a terminal that showed them nowhere: neither its tty
  // echoed them nor does its text hold them (an ssh session's password).
  bool keys_unshown = false;
};

// What a recording learnt of its secrets.
struct SecretsMemory {
  // Elements read as password fields (a field whose "show password" toggle
  // was used reads as text afterwards).
  std::set<std::string> password_elements = {};
  // Digests of texts known as passwords; never the texts themselves.
  std::set<std::uint64_t> password_texts = {};

  bool knows_password_element(const ElementReading& reading) const;
  bool knows_password_text(std::string_view text) const;
  void learn(const ElementReading& reading);
  void learn_password_text(std::string_view text);
};

// The one rule: whether the text of `facts` may be stored (none), and if
// not, why.
Secrecy text_secrecy(const SecretsMemory& memory, const TextFacts& facts);

// The secrets of one recording, kept across its pauses (each resume starts
// another event thread) and shared by its event thread and workers; it ends
// with the recording.
class RecordingSecrets {
 public:
  // Any reading the recorder made: a focus change, a click's element, a
  // key's field, the focus history.
  void note(const platform::FocusedText& reading);
  void note(const ElementReading& reading);
  void note_password_text(std::string_view text);
  // Learns the facts' readings, asks the rule, and remembers the text as a
  // password when it is judged one.
  Secrecy judge(const TextFacts& facts);
  SecretsMemory memory() const;
  // True the first time only: the user is told once a recording.
  bool first_possibly_secret_notice();

 private:
  mutable std::mutex mutex_;
  SecretsMemory memory_;
  bool told_possibly_secret_ = false;
};

}  // namespace sarvik::recorder
