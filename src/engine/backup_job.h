#pragma once

#include "engine/clock.h"
#include "engine/offsite_outcome.h"
#include "engine/task_folder_owner.h"
#include "platform/transfer_result.h"
#include "store/offsite_state.h"
#include "store/run_log.h"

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
    // Why retention was left out after a complete backup (the period could not be
    // read, the clock looks wrong); "" when it ran.
    QString retentionSkipped;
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
    // The previous copy lies on another file system: every file was copied.
    bool linkOtherDevice = false;
    // Pipes, sockets and devices left out: a note, not a partial backup.
    qint64 specialFiles = 0;
    // Left out by the task's exclusion rules, a folder counting once: a note too.
    qint64 excludedByRule = 0;
    // Files and folders whose extended attributes or access lists were not kept.
    qint64 attributesLost = 0;
    bool zip = false;

    // The source held less than half the files of the task's last backup: stored,
    // but told like a partial one, and nothing pruned. The number then.
    std::optional<qint64> shrunkFrom;

    // The backup was to go off-site too: what came of it.
    std::optional<OffsiteOutcome> offsite;

    // Made and complete here, but not sent off-site: told like a partial backup.
    bool offsiteFailed() const { return success && offsite && !offsite->sent; }
    bool partial() const { return success && (!skipped.isEmpty() || shrunkFrom.has_value()); }
    // A complete backup after which old backups that were due to go are still there.
    bool retentionIncomplete() const
    {
        return !retentionSkipped.isEmpty() || !pruneFailures.isEmpty();
    }
};

// Copies or packs a source to a destination (ShellCopy or Archiver::PackZip).
using TransferFunction = std::function<TransferResult(
    const QString& source, const QString& destination, const TransferOptions& options)>;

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
    // The task's exclusion rules as stored, one a line; what they match below the
    // source is left out of the backup without making it partial.
    QString exclude;
    const Clock* clock = nullptr;
    // The task folders of all tasks when the job was made: those inside the
    // source are left out of the backup, so no backup holds another's, and a
    // folder another task uses too is refused.
    QList<TaskFolderOwner> taskFolders;
    // The task's newest backup made before this job, for its number of files, and
    // its newest complete one, which retention keeps whatever the dates say; as
    // the run log and the worker know them. Empty when none is known.
    std::optional<MadeBackup> lastMade;
    QString lastComplete;
    // Does the copying or packing; empty for ShellCopy or PackZip as canRar says.
    TransferFunction transfer;
    // The program's settings database, open while the job runs: met in the source, it is
    // backed up from a snapshot and never opened. "" when there is none.
    QString settingsDatabase;
    // The copy of a folder task (not a zip) shares its unchanged files with the task's
    // newest complete copy: the setting as it was when the job was made.
    bool linkCopies = false;
    // The task's backups that their last check found damaged, as cleaned paths: none is
    // shared with, since its damage would be shared too.
    QStringList damagedBackups;
    // Each complete backup also goes to the off-site repository, when one is set: the
    // task's choice, and the repository with its upkeep as stored when the job was made.
    bool offsite = false;
    QString offsiteRepository;
    OffsiteState offsiteState;

    // Removes what killed runs of the task left behind, copies or packs the
    // target into today's dated folder and, unless files had to be left out,
    // prunes old dated folders. Only a finished copy appears under its final name.
    // Refused before anything is written or deleted: a save path that isn't
    // there (only the task folder and the dated folder are ever made), a task
    // folder that is or holds the source or is another task's, and an empty
    // source folder where the last backup had files.
    BackupResult execute(const ProgressCallback& progress = {}) const;
};
