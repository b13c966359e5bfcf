#pragma once
// The full check of a start-up copy, off the start's path: PRAGMA
// integrity_check reads every index against its table and takes several
// times as long as the copy, so it runs on a thread of its own once the start
// has worked. The copy is kept (and the older ones pruned) only when it
// passes. Dropping the check stops it and waits for its thread; a copy whose
// check did not finish is not kept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "db/database.h"

namespace sarvik::db {

class BackupCheck {
 public:
  struct Report {
    // The copy's path, once it passed and was kept.
    std::function<void(const std::filesystem::path&)> kept;
    // The text for the user (hidden_damage_text) when the check found damage.
    std::function<void(const std::string&)> damaged;
  };

  // Checks `pending` (take_startup_copy's work file) for the database
  // `db_path` and keeps `keep` copies; `report` is called on the check's
  // thread, unless the check was stopped.
  BackupCheck(std::filesystem::path db_path, std::filesystem::path pending, std::uint32_t keep, Report report);
  BackupCheck(const BackupCheck&) = delete;
  BackupCheck& operator=(const BackupCheck&) = delete;
  ~BackupCheck();

  // Waits until the check and its report have run.
  void wait();

 private:
  CheckStop stop_;
  std::thread thread_;
};

}  // namespace sarvik::db
