#pragma once
// Proof-reading of transcripts by a chat model: each transcript the job
// appended is checked against the screenshot of its step, and only fixes of
// characters that sound alike are accepted. The answer's length guard refuses
// answers that rewrite rather than correct.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/pipeline.h"
#include "ai/providers.h"
#include "core/http_client.h"
#include "db/connection.h"

namespace sarvik::voice {

inline constexpr std::size_t kMaxCorrectedSteps = 30;
inline constexpr std::uint32_t kCorrectionMaxTokens = 1024;
inline constexpr std::size_t kCorrectionLogChars = 60;

extern const char* const CORRECTION_SYSTEM_PROMPT;
// The user message's text with "{}" where the transcript goes.
extern const char* const CORRECTION_USER_PROMPT;

struct TranscribedStep {
  std::string step_id;
  std::string base_description;  // the description the transcript was appended to
  std::string transcript;
};

struct CorrectionOutcome {
  std::uint64_t corrected = 0;
  std::vector<std::string> errors;
};

struct CorrectionServices {
  ai::ChatFunction chat;  // empty: chat_completion, ending on `cancel`
  // Masks the screenshot before it leaves; empty or failing: the request
  // goes without a picture.
  ai::ScreenshotRedactor redactor;
  const http::CancelFlag* cancel = &http::cancel_requested;
};

// The description a transcript makes of its base: "{base}\n\n{text}", or the
// text alone for a blank base.
std::string append_to_description(std::string_view base, std::string_view text);

// The answer without surrounding blanks and at most one pair each of "",
// '', “”, ‘’ and 「」 around it, peeled in that order.
std::string clean_correction_answer(std::string_view answer);

// 2M >= N and M <= floor(3N/2), in characters.
bool passes_length_guard(std::string_view transcript, std::string_view cleaned);

// Corrects the first 30 steps one after another. A correction is written only
// while the step's description is still what the job wrote. Never fails as a
// whole: each failure is one error text.
CorrectionOutcome correct_transcripts_with_ai(db::Connection& conn, const ai::AiConfig& config,
                                              const std::vector<TranscribedStep>& steps,
                                              const CorrectionServices& services = {});

}  // namespace sarvik::voice
