#pragma once

#include "platform/result.h"

#include <QString>

// Makes sure every folder along `path` exists, creating the missing ones from
// the top down. On failure the reason names the folder that could not be made.
Status CreatePath(const QString& path);
