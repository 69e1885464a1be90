#pragma once

#include "platform/posix_handles.h"
#include "platform/result.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// A backup's hidden temporary ("….partial") is marked as being written by an
// advisory lock (flock) on a file beside it, "<temporary>.lock", held from before
// the temporary is made until it has been published or removed. The kernel drops
// the lock when its process ends, however it ends, so a temporary whose lock can
// be taken belongs to a run that is gone.
class PartialLock
{
public:
    PartialLock() = default;
    ~PartialLock() { release(); }
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;

    // Makes the lock file of partialPath, locked before it gets its name, so it is
    // never seen unlocked while this run lives. Where the file system has no locks
    // the temporary goes unmarked and only its age protects it.
    Status acquire(const QString& partialPath);
    // Removes the lock file, then lets go of the lock.
    void release();

private:
    UniqueFd m_fd;
    QByteArray m_path;
};

// Removes the backup temporaries directly in `folder` that no live run is
// writing: those whose lock can be taken, and those without a lock file (made by
// versions without locks) in which nothing has changed for `quietFor`. A
// temporary whose lock is held, or whose state can't be told, stays.
void RemoveDeadPartials(const QString& folder, std::chrono::seconds quietFor);
