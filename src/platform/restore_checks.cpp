/*
 * Holds the refusal texts shared by restores and Space, a running tally of the blocks a restore
 * writes and frees. Callers add every file first, then call check, which compares needed() with
 * the free room of the destination's file system.
 */
#include "platform/restore_checks.h"

#include "platform/extract_tree.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

#include <sys/statvfs.h>

namespace RestoreChecks {

namespace {

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

QString FolderWhereFileIs(const QByteArray& path)
{
    return QStringLiteral("“%1”在恢复位置是文件，备份中是文件夹").arg(QFile::decodeName(path));
}

QString FileWhereFolderIs(const QByteArray& path)
{
    return QStringLiteral("“%1”在恢复位置是文件夹，备份中是文件").arg(QFile::decodeName(path));
}

QString NothingRestored(const QString& reason)
{
    return reason + QStringLiteral("，未恢复任何文件");
}

void Space::add(qint64 written, qint64 freed)
{
    m_written += written;
    m_freed += freed;
    m_largest = std::max(m_largest, written);
}

qint64 Space::needed() const
{
    // Freed blocks help only up to one batch plus the largest file; for instance if freed is at
    // most that bound, beside equals freed and needed() comes to the whole of written.
    const qint64 beside = std::min(m_freed, ExtractTree::kBatchBytes + m_largest);
    return std::min(m_written, std::max<qint64>(0, m_written - m_freed) + beside);
}

Status Space::check(const QByteArray& folder) const
{
    struct statvfs fs;
    // A file system that tells nothing is not refused.
    if (::statvfs(folder.constData(), &fs) != 0 || fs.f_blocks == 0)
        return {};
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    const qint64 need = needed();
    if (free >= need)
        return {};
    return Status::failed(
        NothingRestored(QStringLiteral("恢复位置“%1”的空间不足：需要 %2，只剩 %3")
                            .arg(QFile::decodeName(folder), sizeText(need), sizeText(free))));
}

} // namespace RestoreChecks
