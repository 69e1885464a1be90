/*
 * Stores, reads and deletes off-site repository passwords in the desktop secret store through
 * QtKeychain. Each entry sits under one fixed service name, with a key built from the repository's
 * address. Each call runs its job to completion through wait() and maps the job's error. A missing
 * entry is an ordinary answer for reading and deleting, and any other error carries the store's
 * own text.
 */
#include "platform/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace SecretStore {

namespace {

const QString Service = QStringLiteral("Varnik备份器");

QString keyOf(const QString& repository)
{
    return QStringLiteral("异地仓库 ") + repository;
}

// Runs the job to its end. The job stays ours: a plain file is never its fallback.
void wait(QKeychain::Job& job)
{
    // The job lives on the caller's stack, so auto-delete stays off. The local event loop blocks
    // the caller until the job finishes, while still handling other events.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

} // namespace

Secret ReadRepositoryPassword(const QString& repository)
{
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(keyOf(repository));
    wait(job);
    switch (job.error()) {
    case QKeychain::NoError:
        return {Lookup::Found, job.binaryData(), {}};
    case QKeychain::EntryNotFound:
        return {Lookup::Missing, {}, {}};
    default:
        return {Lookup::Unavailable, {}, job.errorString()};
    }
}

Status WriteRepositoryPassword(const QString& repository, const QByteArray& password)
{
    QKeychain::WritePasswordJob job(Service);
    job.setKey(keyOf(repository));
    job.setBinaryData(password);
    wait(job);
    if (job.error() != QKeychain::NoError)
        return Status::failed(
            QStringLiteral("无法把密码存入桌面的密码库（%1）").arg(job.errorString()));
    return {};
}

Status DeleteRepositoryPassword(const QString& repository)
{
    QKeychain::DeletePasswordJob job(Service);
    job.setKey(keyOf(repository));
    wait(job);
    // Deleting a password that was never stored counts as success.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return Status::failed(
            QStringLiteral("无法从桌面的密码库删除密码（%1）").arg(job.errorString()));
    return {};
}

} // namespace SecretStore
