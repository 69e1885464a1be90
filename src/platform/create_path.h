#pragma once

#include <QString>

// Makes sure every folder along `path` exists, creating the missing ones from
// the top down. Returns "" on success, otherwise a one-line Chinese reason that
// names the folder that could not be made.
QString CreatePath(const QString& path);
