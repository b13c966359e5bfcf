#pragma once
// Writes of one step's description by a background job while the user may be
// editing the same step through the shared connection: each write re-reads
// the description and decides on it inside one BEGIN IMMEDIATE transaction,
// so an edit made meanwhile is built upon or kept, never overwritten.

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "db/connection.h"

namespace sarvik::voice {

enum class DescriptionWrite { written, kept, not_found };

struct DescriptionUpdate {
  DescriptionWrite outcome = DescriptionWrite::kept;
  std::string before;  // the description the decision was made on
};

// `next` sees the current description and gives the new one, or nothing to
// keep it. Errors are the database's texts; no network wait may happen inside.
Result<DescriptionUpdate> update_step_description(
    db::Connection& conn, const std::string& step_id,
    const std::function<std::optional<std::string>(const std::string& current)>& next);

}  // namespace sarvik::voice
