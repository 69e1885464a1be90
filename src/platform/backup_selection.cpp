/*
 * Checks, before a restore writes anything, that every chosen path is in the backup, and returns
 * the selection the restore should apply. SelectionInBackup picks a route by backup kind. For an
 * archive, inArchive reads its listing and moves the selection below the top folder. For a copy
 * folder, inFolder walks each path one name at a time with openat, so no link inside the copy is
 * passed through. For a file copy, only the single path equal to fileName is accepted. Each route
 * gathers every missing path and fails with one message naming them all.
 */
#include "platform/backup_selection.h"

#include "platform/archive_common.h"
#include "platform/archive_listing.h"
#include "platform/posix_handles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Parts = RestoreSelection::Parts;

// O_DIRECTORY makes a non-folder fail with ENOTDIR, and O_NOFOLLOW makes a link fail with ELOOP,
// so a step can only go into a real folder.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the copy folder holds `parts`: 0 when it does, else why not (ENOENT for a
// name that is missing or reached only through a link).
int lookUp(int folder, const Parts& parts)
{
    UniqueFd current;
    int at = folder;
    // Only the names before the last are opened as folders; the last is checked with fstatat
    // without following. For {"a","b","c"} it opens a, then b inside it, then stats c in b, so a
    // final name that is a file or a link still counts as held.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(at, parts[i].constData(), FolderFlags));
        if (!next.valid())
            return errno == ENOTDIR || errno == ELOOP ? ENOENT : errno;
        current = std::move(next);
        at = current.get();
    }
    struct stat st;
    return ::fstatat(at, parts.last().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

Result<RestoreSelection> inFolder(const QString& backup, const RestoreSelection& chosen)
{
    const QByteArray path = QFile::encodeName(backup);
    // O_NOFOLLOW is cleared for the backup folder itself, so a backup reached through a link is
    // still read.
    const UniqueFd folder(::open(path.constData(), FolderFlags & ~O_NOFOLLOW));
    if (!folder.valid())
        return Result<RestoreSelection>::failed(
            ArchiveCommon::pathError(QStringLiteral("无法读取备份“%1”：%2"), path, errno));
    QList<Parts> missing;
    for (const Parts& parts : chosen.paths()) {
        const int error = lookUp(folder.get(), parts);
        // Missing names are collected so one message can list them all; any other error stops the
        // check at once.
        if (error == ENOENT) {
            missing.append(parts);
        } else if (error != 0) {
            return Result<RestoreSelection>::failed(ArchiveCommon::pathError(
                QStringLiteral("无法读取备份中的“%1”：%2"), path + '/' + parts.join('/'), error));
        }
    }
    if (!missing.isEmpty())
        return Result<RestoreSelection>::failed(RestoreSelection::missingText(backup, missing));
    return {chosen, {}};
}

Result<RestoreSelection> inArchive(const QString& backup, const RestoreSelection& chosen)
{
    const Result<QList<ArchiveListing::Entry>> entries = ArchiveListing::Read(backup);
    if (!entries.ok())
        return Result<RestoreSelection>::failed(entries.error);
    const QByteArray top = ArchiveListing::TopFolder(entries.value);
    // With no top folder the chosen paths already match the listing.
    const RestoreSelection below = top.isEmpty() ? chosen : chosen.below({top});
    QList<Parts> missing;
    for (qsizetype i = 0; i < below.paths().size(); ++i) {
        const Parts& path = below.paths()[i];
        const bool held =
            std::any_of(entries.value.cbegin(), entries.value.cend(),
                        [&path](const ArchiveListing::Entry& entry) {
                            return RestoreSelection::isWithin(entry.path.split('/'), path);
                        });
        // The message names the chosen path at the same index, not its form below the top.
        if (!held)
            missing.append(chosen.paths()[i]);
    }
    if (!missing.isEmpty())
        return Result<RestoreSelection>::failed(RestoreSelection::missingText(backup, missing));
    return {below, {}};
}

} // namespace

Result<RestoreSelection> SelectionInBackup(const QString& backup, bool archive,
                                           const RestoreSelection& chosen,
                                           const QByteArray& fileName)
{
    // An empty selection comes back unchanged, without the backup being opened.
    if (chosen.isEmpty())
        return {chosen, {}};
    if (archive)
        return inArchive(backup, chosen);
    if (QFileInfo(backup).isDir())
        return inFolder(backup, chosen);
    QList<Parts> missing;
    for (const Parts& parts : chosen.paths()) {
        // A file copy holds exactly one name, fileName, so any other chosen path counts as
        // missing.
        if (parts != Parts{fileName})
            missing.append(parts);
    }
    if (!missing.isEmpty())
        return Result<RestoreSelection>::failed(RestoreSelection::missingText(backup, missing));
    // Success gives back an empty selection.
    return {RestoreSelection(), {}};
}
