/*
 * Moves finished copies into place and deletes leftover temporaries. PublishReplacing tries an
 * exclusive rename, then an atomic swap. Only where the file system refuses those flags does it
 * rename the old copy to "<temporary>.old" first. Each path ends by deleting the displaced copy
 * through RemovePartial.
 */
#include "platform/publish.h"

#include "platform/delete_folder.h"
#include "platform/sys_error.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString renameFailure(const QString& finalPath, int errnum)
{
    return QStringLiteral("无法保存备份“%1”：%2").arg(finalPath, systemErrorText(errnum));
}

} // namespace

void RemovePartial(const QString& partialPath)
{
    const QByteArray path = QFile::encodeName(partialPath);
    struct stat info
    {};
    // lstat means a link at the temporary name is unlinked, not followed.
    if (lstat(path.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        DeleteFolder(partialPath);
    else
        unlink(path.constData());
}

Status PublishReplacing(const QString& partialPath, const QString& finalPath)
{
    const QByteArray from = QFile::encodeName(partialPath);
    const QByteArray to = QFile::encodeName(finalPath);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno == EEXIST) {
        // The day's earlier copy: swap, then the old one sits at the temporary name.
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
            return Status::failed(renameFailure(finalPath, errno));
        RemovePartial(partialPath);
        return {};
    }
    // EINVAL or ENOSYS mean the flags are unsupported here; any other error stops.
    if (errno != EINVAL && errno != ENOSYS)
        return Status::failed(renameFailure(finalPath, errno));

    // File systems without atomic swap: move the old copy aside first.
    const QByteArray aside = from + ".old";
    // hadOld is false when nothing could be moved aside, for example when there is no earlier
    // copy.
    const bool hadOld = rename(to.constData(), aside.constData()) == 0;
    if (rename(from.constData(), to.constData()) != 0) {
        const int errnum = errno;
        // Puts the earlier copy back, so a failed publish leaves it in place.
        if (hadOld)
            rename(aside.constData(), to.constData());
        return Status::failed(renameFailure(finalPath, errnum));
    }
    if (hadOld)
        RemovePartial(QFile::decodeName(aside));
    return {};
}
