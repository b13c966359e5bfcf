#pragma once
// The schema of sarvik.db: seven tables created by one script, then column
// migrations for files written by older versions. There is no version number;
// a migration whose column exists fails with a duplicate-column error, and
// that is how it is skipped.

#include "core/result.h"
#include "db/connection.h"

namespace sarvik::db {

// The undo and redo history is valid only within one run of the program: the
// shared connection empties it at start-up, job connections leave it alone.
enum class EditHistory { keep, clear };

// Fails with "Failed to create database tables: <message>" when the script or
// a migration fails for any reason other than an existing column; the file
// is then left as it was.
Result<void> create_tables(Connection& conn, EditHistory history = EditHistory::keep);

}  // namespace sarvik::db
