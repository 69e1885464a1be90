#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

// What copy and zip restores check alike before their first write.
namespace RestoreChecks {

// Refusals of an entry whose kind differs from what is in its place.
QString FolderWhereFileIs(const QByteArray& path);
QString FileWhereFolderIs(const QByteArray& path);
// Any refusal before the first write ends in this.
QString NothingRestored(const QString& reason);

// The room a restore needs on one file system, never more than it writes. A replaced file
// frees its blocks once the new one is renamed over it, which waits for its batch: so about
// a batch of them, and the largest file, must fit beside the old ones.
class Space
{
public:
    // written: the blocks the new file takes; freed: those of the one it replaces, 0 for
    // none or one that other names still share.
    void add(qint64 written, qint64 freed);
    qint64 needed() const;
    // Refuses when the file system holding `folder` tells it has less room than needed.
    Status check(const QByteArray& folder) const;

private:
    qint64 m_written = 0;
    qint64 m_freed = 0;
    qint64 m_largest = 0;
};

} // namespace RestoreChecks
