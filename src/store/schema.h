#pragma once

#include <QSqlDatabase>
#include <QString>

namespace Schema {

// The schema version this program writes (PRAGMA user_version).
int currentVersion();

// Brings a file of any older version up to date; a new file gets every table
// and the one T_Application row. Returns "" or the engine's error.
QString migrate(QSqlDatabase& db);

} // namespace Schema
