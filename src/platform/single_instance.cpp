#include "platform/single_instance.h"

#include <QDir>
#include <QStandardPaths>

QString RuntimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

QString SingleInstance::defaultLockPath()
{
    return RuntimeFolder() + QStringLiteral("/varnik-backup.lock");
}

SingleInstance::SingleInstance(const QString& lockPath) : m_path(lockPath) {}

bool SingleInstance::tryLock()
{
    QDir().mkpath(QFileInfo(m_path).path());
    m_lock = std::make_unique<QLockFile>(m_path);
    // A copy that runs for days must keep its lock: only a dead owner makes it stale.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}
