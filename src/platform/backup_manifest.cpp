#include "platform/backup_manifest.h"

#include "platform/b2sum_line.h"
#include "platform/sys_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace BackupManifest {

QString PathFor(const QString& backupPath)
{
    const QFileInfo backup(backupPath);
    return backup.path() + QStringLiteral("/.") + backup.fileName() + QStringLiteral(".b2sum");
}

bool IsManifestName(const QString& name)
{
    return name.size() > 7 && name.startsWith(u'.') && name.endsWith(QStringLiteral(".b2sum"));
}

Result<Contents> Read(const QString& manifestPath, bool* missing)
{
    if (missing)
        *missing = false;
    const QByteArray native = QFile::encodeName(manifestPath);
    // stdio rather than QFile: errno says why it failed.
    std::FILE* file = std::fopen(native.constData(), "rbe");
    if (!file) {
        const int err = errno;
        if (missing)
            *missing = err == ENOENT;
        return Result<Contents>::failed(
            QStringLiteral("无法读取校验清单“%1”：%2").arg(manifestPath, systemErrorText(err)));
    }
    Contents contents;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, file)) > 0) {
        const auto entry = B2sumLine::Parse(QByteArray(line, length));
        if (entry)
            contents.digests.insert(entry->path, entry->digest);
        else
            ++contents.badLines;
    }
    const bool failed = std::ferror(file);
    const int err = errno;
    std::free(line);
    std::fclose(file);
    if (failed)
        return Result<Contents>::failed(
            QStringLiteral("无法读取校验清单“%1”：%2").arg(manifestPath, systemErrorText(err)));
    return {std::move(contents), {}};
}

} // namespace BackupManifest
