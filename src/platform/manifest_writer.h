#pragma once

#include "platform/partial_lock.h"
#include "platform/posix_handles.h"
#include "platform/result.h"

#include <QByteArray>
#include <QString>

// Writes a backup's checksum manifest under a locked hidden temporary name beside it,
// and gives it its own name once the backup has its own.
class ManifestWriter
{
public:
    ManifestWriter() = default;
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;
    ~ManifestWriter() { discard(); }

    // Starts the manifest of the backup that will be `backupPath`.
    Status open(const QString& backupPath);
    // One file of the backup, by its path below the backup's top ("" for a backup that is
    // one file).
    void add(const QByteArray& relative, const QByteArray& digest);
    // Every line on disk; the manifest is then ready to publish.
    Status commit();
    // The backup is to be published under another name: the lines say so too.
    Status renameBackup(const QString& backupPath);
    // Takes away the manifest of the backup about to be replaced, so that a backup never
    // stands beside a manifest of another; a backup without one is merely unchecked.
    Status removeReplaced();
    // The manifest takes its own name, once the backup has.
    Status publish();
    // Removes the temporary, if any.
    void discard();

private:
    bool flush();

    QString m_backupPath;
    QByteArray m_prefix; // the backup's name, as the lines begin
    QString m_temporary;
    PartialLock m_lock;
    UniqueFd m_fd;
    QByteArray m_pending;
    int m_error = 0; // the first failed write
};
