#pragma once

#include "engine/clock.h"
#include "platform/transfer_result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// What one backup did, for the log, the task list and the tray.
struct BackupResult
{
    int taskId = 0;
    // The worker's ticket for the job; 0 for a job run directly.
    quint64 jobId = 0;
    QString taskName;
    QDateTime started;
    QDateTime finished;
    // A backup was made: complete, or partial when files were left out.
    bool success = false;
    // One line of Chinese: why it failed, or what a backup that was made left out
    // and which files kept changing while read; "" for a complete, quiet backup.
    QString reason;
    QString outputPath;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 durationMs = 0;
    // Old dated folders that could not be deleted; the backup itself is fine.
    QStringList pruneFailures;
    // Left out, "“path”：reason" each: they make the backup partial.
    QStringList skipped;
    // Stored as last read, because they kept changing while read.
    QStringList changed;

    bool partial() const { return success && !skipped.isEmpty(); }
};

// Copies or packs a source to a destination (ShellCopy or Archiver::PackZip).
using TransferFunction = std::function<TransferResult(
    const QString& source, const QString& destination, const TransferOptions& options)>;

// The folder that holds a task's dated folders: the save path, the task's name, "/".
QString TaskFolder(const QString& savePath, const QString& taskName);

// One backup of one task: a snapshot of the task's fields, so the work can run
// on another thread while the task itself is edited or deleted.
struct BackupJob
{
    int taskId = 0;
    QString name;
    QString targetType;
    QString target;
    bool canRar = false;
    QString savePath;
    bool overrideIntraDay = false;
    int saveDays = 0;
    const Clock* clock = nullptr;
    // The task folders of all tasks when the job was made: those inside the
    // source are left out of the backup, so no backup holds another's.
    QStringList taskFolders;
    // Does the copying or packing; empty for ShellCopy or PackZip as canRar says.
    TransferFunction transfer;

    // Removes what killed runs of the task left behind, copies or packs the
    // target into today's dated folder and, unless files had to be left out,
    // prunes old dated folders. Only a finished copy appears under its final name.
    BackupResult execute(const ProgressCallback& progress = {}) const;
};
