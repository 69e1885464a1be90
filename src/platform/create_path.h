#pragma once

#include "platform/result.h"

#include <QString>

// Makes sure every folder along `path` exists, creating the missing ones from
// the top down. On failure the reason names the folder that could not be made.
Status CreatePath(const QString& path);

// Makes the one folder `path` unless it is a folder already; its parent must exist.
// For folders inside a place that must not be made on the fly.
Status CreateFolder(const QString& path);
