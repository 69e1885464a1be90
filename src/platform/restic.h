#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// Off-site copies through the restic program. Every call runs restic to the end on
// the calling thread (no event loop needed) and returns restic's answer; failures
// carry a Chinese reason with restic's own last error line after it in brackets.
// restic retries a server it can't reach; after a minute and a half of that without
// progress the call is stopped and fails.
namespace Restic {

struct Access
{
    // From PATH unless a path is set.
    QString program = QStringLiteral("restic");
    // A folder, sftp:…, rest:http://…, s3:…, rclone:…
    QString repository;
    // Handed to restic on an inherited pipe (fd 3, `--password-file /dev/fd/3`), never
    // on a command line or in the environment. restic trims white space around it.
    // nullopt: restic's own RESTIC_PASSWORD_FILE / RESTIC_PASSWORD_COMMAND (or
    // RESTIC_PASSWORD) from our environment, else a clear failure.
    std::optional<QByteArray> password;
    // Once set, restic is stopped (SIGINT, then SIGKILL a few seconds later) and the
    // call fails as cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// Empty when restic is there and 0.14 or newer; otherwise why it can't be used.
QString Unusable(const QString& program = QStringLiteral("restic"));

Status Init(const Access& access);
// Opens the repository: ok, or why not.
Status Test(const Access& access);

struct Sent
{
    QString snapshotId;
    qint64 bytesAdded = 0;
    qint64 files = 0;
};
// One snapshot of `path` (absolute) with the host, a tag for each of `tags` (no
// commas: restic splits at them) and the time given; progress in whole percent.
// Files restic could not read fail it; the value then still names the incomplete
// snapshot so it can be forgotten. `snapshotId` is the full id, as Snapshots has it.
Result<Sent> Backup(const Access& access, const QString& path, const QString& host,
                    const QStringList& tags, const QDateTime& time,
                    const std::function<void(int percent)>& progress = {});

struct Snapshot
{
    QString id; // the full id
    QDateTime time;
    QString host;
    QStringList tags;
    QStringList paths;
};
// The snapshots of `host` with `tag`, oldest first; an empty host or tag matches all.
Result<QList<Snapshot>> Snapshots(const Access& access, const QString& host, const QString& tag);

// Forgets the snapshots by id (nothing to do for an empty list); the data stays
// until Prune.
Status Forget(const Access& access, const QStringList& snapshotIds);
Status Prune(const Access& access);

// Reads slice `slice` (1..10) of the repository's data, or all of it for 0; `damaged` when restic
// finds errors in it, `text` then holds restic's report. A check that can't run
// at all is an error instead.
struct Checked
{
    bool damaged = false;
    QString text;
};
Result<Checked> Check(const Access& access, int slice);

// Restores the snapshot into `staging` (an existing empty folder); `includes` are
// absolute paths inside the snapshot, empty for all of it.
Status Restore(const Access& access, const QString& snapshotId, const QString& staging,
               const QStringList& includes = {});

// Removes stale locks only.
Status Unlock(const Access& access);

} // namespace Restic
