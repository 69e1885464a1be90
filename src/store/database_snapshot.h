#pragma once

#include "platform/live_database.h"
#include "platform/result.h"

#include <QString>

// Copies of the settings database for backups, made by SQLite itself, so the live file is
// never opened behind its back.
namespace ModDB {

// Writes a consistent copy of the database file `database` into `target`, a file that is
// missing or empty, through a read-only connection of its own that is made and removed
// here: safe on any thread, and the shared connection is never touched.
Status SnapshotDatabase(const QString& database, const QString& target);

// The database file `database` as copies, packs and restores must treat it, with
// SnapshotDatabase for its snapshots; unset for "".
LiveDatabase LiveDatabaseAt(const QString& database);

} // namespace ModDB
