#pragma once

#include "platform/result.h"

#include <QString>

// Deletes the folder `path` with everything in it, read-only and hidden entries
// included. Symbolic links are removed, never followed; when `path` itself is
// one, only the link goes. On failure the reason is
// "无效的文件夹名称:" followed by the path.
Status DeleteFolder(const QString& path);

// The worker behind DeleteFolder: true when `path` is gone.
bool DeleteFolderTree(const QString& path);
