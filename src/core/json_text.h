#pragma once
// Strict parsing of JSON text: one value, no comments, and no key twice in one
// object. Failures end with " at line {L} column {C}", the place where reading
// stopped (1-based line, column counted in bytes).

#include <string_view>

#include "core/json_read.h"
#include "core/result.h"

namespace sarvik::json {

Result<Value> parse_strict(std::string_view text);

}  // namespace sarvik::json
