#pragma once

#include "platform/result.h"

#include <QSqlDatabase>
#include <QString>

// The settings database and its one shared connection, opened on first use.
// Every function runs on the thread that first opened the connection.
namespace ModDB {

// An explicit file (the command line's --db); an empty path restores the
// default. Closes a connection opened on another file.
void SetDatabasePath(const QString& path);

// setting.db beside the executable when present (portable use), else the
// per-user data folder.
QString DefaultDatabasePath();

// The file in use: the explicit one when set, else the default.
QString DatabasePath();

// The shared connection, opened, created and migrated on first use. A file that
// can't be used gives an error that names it.
Result<QSqlDatabase> GetDB();

// Closes the shared connection; the next use opens it again.
void CloseDB();

// How long a statement on the shared connection waits for another process's
// lock before it fails with SQLite's "database is locked". The window keeps it
// short so it never freezes; console commands can afford to wait longer.
void SetBusyTimeout(int milliseconds);
int BusyTimeout();

} // namespace ModDB
