#pragma once

#include "engine/clock.h"
#include "store/verify_log.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>

struct VerifyReport;

// What the settings database knew of a task's backups when its job was handed in:
// read on the database's thread, used on the worker's.
struct CheckHistory
{
    // The last check of each backup, by cleaned path.
    QHash<QString, QDateTime> lastVerified;
    // The sizes the run log tells, by cleaned path.
    QHash<QString, qint64> loggedBytes;
};

// The slice of rotating checks after one complete backup.
struct SliceRun
{
    int taskId = 0;
    QString taskFolder;
    // The backup just made: not checked now; its size is what the slice may read.
    QString madePath;
    qint64 budget = 0;
    const Clock* clock = nullptr;
    // Set from another thread: the check under way stops and nothing more starts.
    const std::atomic<bool>* cancel = nullptr;
};

namespace RotatingChecks {

// Checks the older backups of the task that VerifySlice chooses, one after the
// other, against their manifests. `checked` gets each check that ran to its end; a
// cancelled one is dropped and ends the slice.
void RunSlice(const SliceRun& run, const CheckHistory& history,
              const std::function<void(const VerifyLogRecord&)>& checked);

// What a backup takes up on disk: a file's size, or a folder's files together.
qint64 BackupBytes(const QString& path);

// How the verification log keeps a check that ended at `when`.
VerifyLogRecord ToLogRecord(int taskId, const VerifyReport& report, const QDateTime& when);

} // namespace RotatingChecks
