/*
 * Writes a checksum manifest through a locked temporary file in the backup's folder. The calls go
 * in order: open, add for each file, commit; renameBackup if the backup's name changes;
 * removeReplaced before the backup replaces an older one; then publish. Lines are buffered and
 * flushed in large writes, and the first write error is kept until commit reports it. discard,
 * also run by the destructor, closes and unlinks any temporary and releases its lock.
 */
#include "platform/manifest_writer.h"

#include "platform/b2sum_line.h"
#include "platform/backup_manifest.h"
#include "platform/partial_file.h"
#include "platform/sys_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// 256 KiB, 262,144 bytes, of buffered lines per write.
constexpr qsizetype kFlushAt = 256 << 10;

QString writeFailure(const QString& path, int err)
{
    return QStringLiteral("无法写入校验清单“%1”：%2").arg(path, systemErrorText(err));
}

bool writeAll(int fd, const QByteArray& data)
{
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is retried.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t put = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += put;
    }
    return true;
}

} // namespace

Status ManifestWriter::open(const QString& backupPath)
{
    // Any earlier temporary and its lock go first.
    discard();
    m_backupPath = backupPath;
    const QFileInfo backup(backupPath);
    m_prefix = QFile::encodeName(backup.fileName());
    const QString manifest = BackupManifest::PathFor(backupPath);
    const QByteArray name = QFile::encodeName(QFileInfo(manifest).fileName());
    m_temporary = backup.path() + u'/' +
                  QFile::decodeName(QByteArray::fromStdString(PartialName(name.toStdString())));
    // Held until the manifest has its name, as the backup's own temporary is.
    if (const Status locked = m_lock.acquire(m_temporary); !locked.ok())
        return locked;
    m_fd.reset(::open(QFile::encodeName(m_temporary).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // errno is kept before release can change it.
    if (!m_fd.valid()) {
        const int err = errno;
        m_lock.release();
        m_temporary.clear();
        return Status::failed(writeFailure(manifest, err));
    }
    m_error = 0;
    return {};
}

void ManifestWriter::add(const QByteArray& relative, const QByteArray& digest)
{
    // With prefix "docs", relative "a/b.txt" gives the path "docs/a/b.txt"; an empty relative
    // gives "docs".
    m_pending +=
        B2sumLine::Format(digest, relative.isEmpty() ? m_prefix : m_prefix + '/' + relative);
    if (m_pending.size() >= kFlushAt)
        flush();
}

bool ManifestWriter::flush()
{
    // After the first failure nothing more is written, but the buffer is still emptied and the
    // error kept for commit.
    if (m_error == 0 && m_fd.valid() && !writeAll(m_fd.get(), m_pending))
        m_error = errno;
    m_pending.clear();
    return m_error == 0;
}

Status ManifestWriter::commit()
{
    const QString manifest = BackupManifest::PathFor(m_backupPath);
    if (!flush())
        return Status::failed(writeFailure(manifest, m_error));
    // fsync before the close, so the lines are on disk before publish renames the file.
    if (::fsync(m_fd.get()) != 0 || m_fd.close() != 0)
        return Status::failed(writeFailure(manifest, errno));
    return {};
}

Status ManifestWriter::renameBackup(const QString& backupPath)
{
    const QByteArray newPrefix = QFile::encodeName(QFileInfo(backupPath).fileName());
    // The same name means nothing to rewrite.
    if (newPrefix == m_prefix)
        return {};
    QFile file(m_temporary);
    if (!file.open(QIODevice::ReadOnly))
        return Status::failed(writeFailure(BackupManifest::PathFor(backupPath), EIO));
    QByteArray lines;
    while (!file.atEnd()) {
        // Unparsable lines are dropped.
        const auto entry = B2sumLine::Parse(file.readLine());
        if (!entry)
            continue;
        // The old prefix is cut off, leaving "/rest": "old/a.txt" with new prefix "new" becomes
        // "new/a.txt".
        lines += B2sumLine::Format(entry->digest, newPrefix + entry->path.mid(m_prefix.size()));
    }
    file.close();
    // The lines are all here: the old temporary can go before the new one is made.
    discard();
    // open takes the lock for the temporary of the new name.
    if (const Status opened = open(backupPath); !opened.ok())
        return opened;
    // commit writes all the rewritten lines at once.
    m_pending = lines;
    return commit();
}

Status ManifestWriter::removeReplaced()
{
    const QString manifest = BackupManifest::PathFor(m_backupPath);
    // A manifest that is not there is no failure.
    if (::unlink(QFile::encodeName(manifest).constData()) != 0 && errno != ENOENT)
        return Status::failed(
            QStringLiteral("无法删除旧的校验清单“%1”：%2").arg(manifest, systemErrorText(errno)));
    return {};
}

Status ManifestWriter::publish()
{
    const QString manifest = BackupManifest::PathFor(m_backupPath);
    if (::rename(QFile::encodeName(m_temporary).constData(),
                 QFile::encodeName(manifest).constData()) != 0)
        return Status::failed(
            QStringLiteral("无法保存校验清单“%1”：%2").arg(manifest, systemErrorText(errno)));
    // Clearing the name keeps discard and the destructor from unlinking the published manifest.
    m_temporary.clear();
    m_lock.release();
    return {};
}

void ManifestWriter::discard()
{
    m_fd.reset();
    m_pending.clear();
    if (!m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    m_temporary.clear();
    m_lock.release();
}
