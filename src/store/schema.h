#pragma once

#include "platform/result.h"

#include <QSqlDatabase>
#include <QString>

namespace Schema {

// The schema version this program writes (PRAGMA user_version).
int currentVersion();

// Brings a file of any older version up to date; a new file gets every table
// and the one T_Application row. A failure holds the engine's error.
Status migrate(QSqlDatabase& db);

// Puts the T_Application row back with the defaults (no password) when it is
// gone, so that settings saved later are stored rather than lost.
Status ensureApplicationRow(QSqlDatabase& db);

} // namespace Schema
