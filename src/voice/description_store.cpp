#include "voice/description_store.h"

namespace sarvik::voice {

namespace {

// Rolls back unless committed; BEGIN IMMEDIATE takes the write lock at once,
// so the read below is the state the update is made on.
class ImmediateTransaction {
 public:
  explicit ImmediateTransaction(db::Connection& conn) : conn_(conn) {}
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ~ImmediateTransaction() {
    if (open_) (void)conn_.execute_batch("ROLLBACK");
  }
  Result<void> begin() {
    SARVIK_TRY(conn_.execute_batch("BEGIN IMMEDIATE"));
    open_ = true;
    return {};
  }
  Result<void> commit() {
    auto done = conn_.execute_batch("COMMIT");
    if (done) open_ = false;
    return done;
  }

 private:
  db::Connection& conn_;
  bool open_ = false;
};

}  // namespace

Result<DescriptionUpdate> update_step_description(
    db::Connection& conn, const std::string& step_id,
    const std::function<std::optional<std::string>(const std::string& current)>& next) {
  ImmediateTransaction transaction(conn);
  SARVIK_TRY(transaction.begin());
  DescriptionUpdate update;
  {
    SARVIK_ASSIGN_OR_RETURN(auto read, conn.prepare_cached("SELECT description FROM steps WHERE id = ?1"));
    SARVIK_TRY(read.bind(1, step_id));
    SARVIK_ASSIGN_OR_RETURN(const bool found, read.step());
    if (!found) return DescriptionUpdate{DescriptionWrite::not_found, {}};
    SARVIK_ASSIGN_OR_RETURN(auto current, read.optional_text(0));
    update.before = current.value_or("");
  }
  const std::optional<std::string> text = next(update.before);
  if (!text) return update;
  {
    SARVIK_ASSIGN_OR_RETURN(auto write, conn.prepare_cached("UPDATE steps SET description = ?1 WHERE id = ?2"));
    SARVIK_TRY(write.bind_all(*text, step_id));
    SARVIK_TRY(write.run());
  }
  if (conn.changes() == 0) return DescriptionUpdate{DescriptionWrite::not_found, update.before};
  SARVIK_TRY(transaction.commit());
  update.outcome = DescriptionWrite::written;
  return update;
}

}  // namespace sarvik::voice
