#pragma once

#include "engine/backup_job.h"
#include "engine/rotating_checks.h"
#include "store/verify_log.h"

#include <QObject>

// The database's side of the rotating checks, on the thread that owns the
// connection: what the worker is told of a task's backups as a job is handed in,
// and the verification log that the checks' results go to.
class CheckRecorder final : public QObject
{
    Q_OBJECT

public:
    explicit CheckRecorder(QObject* parent = nullptr);

    // What the verification log and the run log know of the task's backups; as
    // little as could be read.
    CheckHistory historyOf(int taskId) const;
    // Keeps a check in the verification log and tells it.
    void record(const VerifyLogRecord& check);
    // A backup made under a name that was checked before is not the one checked.
    void forgetMade(const BackupResult& result);

Q_SIGNALS:
    // Every check that ran to its end, once it is in the log (or could not go there).
    void checked(const VerifyLogRecord& check);
};
