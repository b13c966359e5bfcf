#include "recorder/rules/secrecy.h"

#include <algorithm>
#include <random>
#include <utility>

#include "core/utf8.h"

namespace sarvik::recorder {

namespace {

// A keyed digest, so that what is kept of a password compares with a later
// text but tells nothing of it by itself. Two texts of one digest only mask
// more.
std::uint64_t text_digest(std::string_view text) {
  static const std::uint64_t key = [] {
    std::random_device seed;
    return (std::uint64_t(seed()) << 32) ^ seed();
  }();
  std::uint64_t h = 0xcbf29ce484222325ull ^ key;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A password copied with a line feed after it (`echo … | xclip`) is the
// same password.
std::string_view comparable(std::string_view text) { return utf8::trim(text); }

}  // namespace

ElementReading reading_of(const platform::FocusedText& reading) {
  return ElementReading{reading.pid, reading.element, reading.is_password};
}

bool SecretsMemory::knows_password_element(const ElementReading& reading) const {
  return !reading.element.empty() && password_elements.contains(reading.element);
}

bool SecretsMemory::knows_password_text(std::string_view text) const {
  const std::string_view t = comparable(text);
  return !t.empty() && password_texts.contains(text_digest(t));
}

void SecretsMemory::learn(const ElementReading& reading) {
  if (reading.password && !reading.element.empty()) password_elements.insert(reading.element);
}

void SecretsMemory::learn_password_text(std::string_view text) {
  const std::string_view t = comparable(text);
  if (!t.empty()) password_texts.insert(text_digest(t));
}

Secrecy text_secrecy(const SecretsMemory& memory, const TextFacts& facts) {
  const bool read_a_password = std::any_of(facts.readings.begin(), facts.readings.end(), [&](const ElementReading& r) {
    return r.password || memory.knows_password_element(r);
  });
  if (read_a_password || facts.password_hint || memory.knows_password_text(facts.text)) return Secrecy::password;
  if (facts.fields_unexposed) return Secrecy::possibly;
  if (facts.keys_unshown) return Secrecy::unshown;
  // No answer is no proof of an ordinary field: a hung application holds
  // the service exactly while its password field has the focus as well.
  if (facts.unanswered && facts.readings.empty()) return Secrecy::unanswered;
  return Secrecy::none;
}

void RecordingSecrets::note(const platform::FocusedText& reading) { note(reading_of(reading)); }

void RecordingSecrets::note(const ElementReading& reading) {
  if (!reading.password) return;
  std::lock_guard<std::mutex> held(mutex_);
  memory_.learn(reading);
}

void RecordingSecrets::note_password_text(std::string_view text) {
  std::lock_guard<std::mutex> held(mutex_);
  memory_.learn_password_text(text);
}

Secrecy RecordingSecrets::judge(const TextFacts& facts) {
  std::lock_guard<std::mutex> held(mutex_);
  for (const ElementReading& r : facts.readings) memory_.learn(r);
  const Secrecy secrecy = text_secrecy(memory_, facts);
  if (secrecy == Secrecy::password) memory_.learn_password_text(facts.text);
  return secrecy;
}

SecretsMemory RecordingSecrets::memory() const {
  std::lock_guard<std::mutex> held(mutex_);
  return memory_;
}

bool RecordingSecrets::first_possibly_secret_notice() {
  std::lock_guard<std::mutex> held(mutex_);
  return !std::exchange(told_possibly_secret_, true);
}

}  // namespace sarvik::recorder
