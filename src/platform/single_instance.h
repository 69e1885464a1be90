#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The user's runtime folder ($XDG_RUNTIME_DIR), where the running copy keeps
// its lock and its socket.
QString RuntimeFolder();

// One running copy per user: a lock file in the user's runtime folder. A lock
// left behind by a copy that was killed is taken over.
class SingleInstance
{
public:
    // The lock file used when none is given: $XDG_RUNTIME_DIR/varnik-backup.lock.
    static QString defaultLockPath();

    explicit SingleInstance(const QString& lockPath = defaultLockPath());
    // True when this process now holds the lock (kept until destruction).
    bool tryLock();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
