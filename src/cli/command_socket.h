#pragma once

#include <QString>

// Where the running copy that uses this database takes commands: a socket in the
// user's runtime folder named after the database's absolute path, so a copy on
// another database is never asked.
QString CommandSocketName(const QString& databasePath);
