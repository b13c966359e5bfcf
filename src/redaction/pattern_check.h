#pragma once
// The settings page's check of the user's own patterns: which of them the
// detector will skip, and why, so a rule that can never match is shown as
// such instead of being saved as if it worked.

#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::redaction {

// One entry per pattern, in order: null when the detector uses it or skips
// it as blank, else the compiler's reason for refusing it. Never fails.
Result<json::OrderedValue> check_redaction_patterns(const std::vector<std::string>& patterns);

}  // namespace sarvik::redaction
