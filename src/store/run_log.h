#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// One finished backup as the run log keeps it.
struct RunLogRecord
{
    int taskId = 0;
    QString taskName;
    QDateTime started;
    QDateTime finished;
    // A backup was made; partial when it had to leave files out; a complete one
    // may leave old backups that were due to go (retention skipped or failed).
    // Stored in Success as 0 failed, 1 complete, 2 partial, 3 complete with old
    // backups left.
    bool success = false;
    bool partial = false;
    bool retentionIncomplete = false;
    // Complete here, but sending it off-site failed (Success 4).
    bool offsiteFailed = false;
    // Why it failed, or what a backup that was made left out, found changing or
    // could not prune.
    QString reason;
    QString outputPath;
    qint64 files = 0;
    qint64 bytes = 0;

    friend bool operator==(const RunLogRecord&, const RunLogRecord&) = default;
};

// A backup that a run made, as the run log remembers it.
struct MadeBackup
{
    // The order of making: later runs have higher ids, whatever the clock said.
    qint64 logId = 0;
    QString outputPath;
    bool partial = false;
    qint64 files = 0;
    // What the run stored and when it began, and what it left out or shared (its reason).
    qint64 bytes = 0;
    QDateTime started = {};
    QString reason = {};
};

namespace ModDB {

// How many rows the log keeps; older ones are dropped as new ones come.
constexpr int RunLogLimit = 5000;

Status AppendRunLog(const RunLogRecord& record);
// The newest record of every task that has one, by task id.
Result<QHash<int, RunLogRecord>> LastRunResults();
// When each task's newest complete backup (by order of making) started, by task id.
Result<QHash<int, QDateTime>> LastCompleteBackupTimes();
// The backups the task's runs made, newest made first; each output path once, as
// its newest run left it.
Result<QList<MadeBackup>> BackupsMade(int taskId);
// The reason the run of that log id left ("" for a row the log no longer keeps).
Result<QString> RunReason(qint64 logId);

} // namespace ModDB
