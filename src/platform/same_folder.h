#pragma once

#include <QString>

// Whether two paths name one folder as the file system sees it: links resolved,
// and for folders that exist by identity (device and inode), so a name that
// differs only in case on a file system that ignores case counts too. Folders
// not made yet compare by their resolved paths.
bool SameFolder(const QString& first, const QString& second);
