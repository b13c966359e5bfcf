#pragma once
// Reads and writes of the settings table, the system's one key/value store.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace sarvik::db {

// The stored text of `key` through the connection's statement cache. Fails
// only when the statement cannot be prepared; no row, an empty value and a
// failing run all give nothing, since an empty value means "not set".
Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key);

// Adds the pair or replaces the value of an existing key.
Result<void> write_setting(Connection& conn, std::string_view key, std::string_view value);

}  // namespace sarvik::db
