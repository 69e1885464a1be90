/*
 * Lists a task's restic snapshots: checks that restic is usable, reads the repository's password,
 * then asks for the snapshots with the task's tag and no host filter.
 */
#include "platform/offsite_snapshots.h"

#include "platform/repository_password.h"

Result<QList<Restic::Snapshot>> OffsiteSnapshots(const QString& repository, int taskId,
                                                 const std::atomic<bool>* cancel)
{
    using Answer = Result<QList<Restic::Snapshot>>;
    // Restic's own reason is returned unchanged.
    if (const QString unusable = Restic::Unusable(); !unusable.isEmpty())
        return Answer::failed(unusable);
    const Result<std::optional<QByteArray>> password = RepositoryPassword(repository);
    if (!password.ok())
        return Answer::failed(password.error);
    Restic::Access access;
    access.repository = repository;
    access.password = password.value;
    access.cancel = cancel;
    // Task 12 is looked up by the tag "task:12".
    return Restic::Snapshots(access, QString(), QStringLiteral("task:%1").arg(taskId));
}
