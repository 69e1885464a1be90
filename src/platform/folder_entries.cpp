/*
 * Reports whether a folder holds anything besides "." and "..", stopping at the first other entry.
 */
#include "platform/folder_entries.h"

#include "platform/posix_handles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>

std::optional<bool> FolderIsEmpty(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const DirStream folder(opendir(native.constData()));
    if (!folder)
        return std::nullopt;
    // readdir returns null both at the end and on error; only errno, cleared beforehand, tells the
    // two apart.
    errno = 0;
    while (const dirent* entry = readdir(folder.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return false;
    }
    // A listing that broke off proves nothing.
    if (errno != 0)
        return std::nullopt;
    return true;
}
