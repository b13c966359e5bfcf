#pragma once
// The body a chat-completion provider answers with, for stub servers.

#include <string>

#include "core/json_write.h"

namespace sarvik::testing {

// One choice whose message content is `content`.
inline std::string chat_reply(const std::string& content) {
  return R"({"choices":[{"message":{"content":)" + json::quote(content) + "}}]}";
}

}  // namespace sarvik::testing
