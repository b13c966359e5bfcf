#include "db/settings_store.h"

namespace sarvik::db {

Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached("SELECT value FROM settings WHERE key = ?1"));
  std::optional<std::string> none;
  if (!stmt.bind(1, key)) return none;
  auto row = stmt.step();
  if (!row || !*row) return none;
  auto value = stmt.text(0);
  if (!value || value->empty()) return none;
  return std::optional<std::string>(std::move(value).value());
}

Result<void> write_setting(Connection& conn, std::string_view key, std::string_view value) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt,
                          conn.prepare_cached("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)"));
  SARVIK_TRY(stmt.bind_all(key, value));
  return stmt.run();
}

}  // namespace sarvik::db
