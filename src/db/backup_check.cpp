#include "db/backup_check.h"

#include "core/guard.h"

namespace sarvik::db {

BackupCheck::BackupCheck(std::filesystem::path db_path, std::filesystem::path pending, std::uint32_t keep,
                         Report report) {
  thread_ = spawn_thread("backup-check", [this, db_path = std::move(db_path), pending = std::move(pending), keep,
                                          report = std::move(report)] {
    const CheckedCopy outcome = keep_checked_copy(db_path, pending, keep, &stop_);
    if (outcome.kept && report.kept && !stop_.requested()) report.kept(*outcome.kept);
    if (!outcome.damage || !report.damaged) return;
    const std::string text = hidden_damage_text(db_path, *outcome.damage, &stop_);
    if (!stop_.requested()) report.damaged(text);
  });
}

BackupCheck::~BackupCheck() {
  stop_.request();
  wait();
}

void BackupCheck::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace sarvik::db
