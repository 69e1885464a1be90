/*
 * Locates, reads and computes the entries of backup checksum manifests. PathFor names the hidden
 * manifest beside a backup; Read parses it line by line with B2sumLine::Parse into a map from path
 * to digest and counts bad lines; DigestsBelow narrows that map to one backup folder's files;
 * FileDigest hashes a file's current contents with B2sumLine::Hasher for comparison with those
 * digests.
 */
#include "platform/backup_manifest.h"

#include "platform/b2sum_line.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <vector>

namespace BackupManifest {

QString PathFor(const QString& backupPath)
{
    const QFileInfo backup(backupPath);
    // Example: "/b/day/Docs" gives "/b/day/.Docs.b2sum".
    return backup.path() + QStringLiteral("/.") + backup.fileName() + QStringLiteral(".b2sum");
}

bool IsManifestName(const QString& name)
{
    // More than 7 characters means at least one name character between the dot and ".b2sum":
    // ".x.b2sum" matches, ".b2sum" and "..b2sum" do not.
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
    // getline returns -1 at end of file or on error; a path listed twice keeps the later digest.
    while ((length = ::getline(&line, &capacity, file)) > 0) {
        const auto entry = B2sumLine::Parse(QByteArray(line, length));
        if (entry)
            contents.digests.insert(entry->path, entry->digest);
        else
            ++contents.badLines;
    }
    const bool failed = std::ferror(file);
    // errno is saved before free and fclose can change it.
    const int err = errno;
    std::free(line);
    std::fclose(file);
    if (failed)
        return Result<Contents>::failed(
            QStringLiteral("无法读取校验清单“%1”：%2").arg(manifestPath, systemErrorText(err)));
    return {std::move(contents), {}};
}

QHash<QByteArray, QByteArray> DigestsBelow(const QString& backupPath)
{
    // The failure text of Read is ignored; only read.value is used.
    const Result<Contents> read = Read(PathFor(backupPath));
    // Example: for "/b/day/Docs", key "Docs/a/x.txt" becomes "a/x.txt"; the key of a single-file
    // backup has no slash and is left out.
    const QByteArray prefix = QFile::encodeName(QFileInfo(backupPath).fileName()) + '/';
    QHash<QByteArray, QByteArray> below;
    for (auto it = read.value.digests.cbegin(); it != read.value.digests.cend(); ++it) {
        if (it.key().startsWith(prefix))
            below.insert(it.key().mid(prefix.size()), it.value());
    }
    return below;
}

Result<QByteArray> FileDigest(const QString& path)
{
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // An open failure is kept in err so that the single error path below reports it.
    int err = file.valid() ? 0 : errno;
    B2sumLine::Hasher hasher;
    if (err == 0) {
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
            // A read interrupted by a signal is retried.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // got == 0 is end of file, and the loop ends without error.
                err = got < 0 ? errno : 0;
                break;
            }
            hasher.add(buffer.data(), got);
        }
    }
    if (err != 0)
        return Result<QByteArray>::failed(
            QStringLiteral("无法读取“%1”来计算校验值：%2").arg(path, systemErrorText(err)));
    return {hasher.finish(), {}};
}

} // namespace BackupManifest
