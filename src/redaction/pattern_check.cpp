#include "redaction/pattern_check.h"

#include "core/json_read.h"
#include "redaction/detection.h"

namespace sarvik::redaction {

Result<json::OrderedValue> check_redaction_patterns(const std::vector<std::string>& patterns) {
  json::OrderedValue answer = json::OrderedValue::array();
  for (const auto& pattern : patterns) {
    const auto compiled = compile_custom_pattern(pattern);
    // The compiler's reason may quote the whole pattern.
    if (compiled && !*compiled)
      answer.push_back(json::echoed(compiled->error()));
    else
      answer.push_back(nullptr);
  }
  return answer;
}

}  // namespace sarvik::redaction
