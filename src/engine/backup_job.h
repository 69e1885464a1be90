#pragma once

#include "engine/clock.h"
#include "platform/transfer_result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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
    // Expired dated folders that could not be deleted; the backup itself is fine.
    QStringList pruneFailures;
    // Retention was left out because the retention period could not be read.
    bool retentionSkipped = false;
    // Left out, "“path”：reason" each: they make the backup partial.
    QStringList skipped;
    // Stored as last read, because they kept changing while read.
    QStringList changed;
    // The copy was to share unchanged files with the previous one: then `sharedFiles`
    // of `files` were hard-linked from it, and only `writtenBytes` of `bytes` written.
    bool linkCopies = false;
    qint64 sharedFiles = 0;
    qint64 writtenBytes = 0;
    // The save path can't hold hard links to the previous copy: every file was copied.
    bool linkUnsupported = false;

    bool partial() const { return success && !skipped.isEmpty(); }
    // A complete backup after which old backups that were due to go are still there.
    bool retentionIncomplete() const { return retentionSkipped || !pruneFailures.isEmpty(); }
};

// Copies or packs a source to a destination (ShellCopy or Archiver::PackZip).
using TransferFunction = std::function<TransferResult(
    const QString& source, const QString& destination, const TransferOptions& options)>;

// The folder that holds a task's dated folders: the save path, the task's name, "/".
QString TaskFolder(const QString& savePath, const QString& taskName);

// Why a task must not be backed up when its task folder is its source or holds
// it, symbolic links resolved: retention would delete the source's date-named
// folders. "" when they are apart.
QString TaskFolderOverlap(const QString& savePath, const QString& taskName, const QString& target);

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
    // Whole days, or nullopt when the stored value could not be read: then
    // nothing is pruned.
    std::optional<int> saveDays = 0;
    const Clock* clock = nullptr;
    // The task folders of all tasks when the job was made: those inside the
    // source are left out of the backup, so no backup holds another's.
    QStringList taskFolders;
    // Does the copying or packing; empty for ShellCopy or PackZip as canRar says.
    TransferFunction transfer;
    // The program's settings database, open while the job runs: met in the source, it is
    // backed up from a snapshot and never opened. "" when there is none.
    QString settingsDatabase;
    // The copy of a folder task (not a zip) shares its unchanged files with the task's
    // newest complete copy: the setting as it was when the job was made.
    bool linkCopies = false;

    // Removes what killed runs of the task left behind, copies or packs the
    // target into today's dated folder and, unless files had to be left out,
    // prunes old dated folders. Only a finished copy appears under its final name.
    // A task whose folder is or holds its source is refused before anything is
    // written or deleted.
    BackupResult execute(const ProgressCallback& progress = {}) const;
};
