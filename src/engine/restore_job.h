#pragma once

#include "platform/transfer_result.h"

#include <QString>

// One restore, as values, so it can run on the backup worker after the backups
// handed in before it. Nothing is validated by the window: every check is here.
struct RestoreJob
{
    QString targetType; // the task's; a restore goes by what the backup is
    QString target;
    bool compressed = false; // the backup is a ZIP (or RAR) archive
    QString backupPath;      // the archive, file copy or copy folder to restore from
    QString restoreFolder;   // where the target's parent was, as typed
    QString savePath;        // the task's save path and name: its task folder is
    QString taskName;        // never a backup in itself
    // The program's settings database, open while the job runs: never replaced, nor its
    // companions. "" when there is none.
    QString settingsDatabase;

    // Extracts the archive into the restore folder, or copies the file copy to
    // restoreFolder/<target's name>, or the copy folder's contents into that
    // folder (created when missing): by what the backup is, not by the task's
    // type. A link at that name is restored where it points. Existing files are
    // replaced one by one, each only once its new version is complete. The task
    // folder, a dated folder, a folder given as an archive and a copy of the
    // other kind than what is at the destination are refused before anything is
    // written; the settings database stops the restore where it would be replaced.
    // The error is empty only when everything was restored.
    TransferResult execute(const ProgressCallback& progress = {}) const;
};

// A restore done on the backup worker, for whoever asked for it.
struct RestoreResult
{
    quint64 requestId = 0;
    TransferResult transfer;
    bool ok() const { return transfer.ok(); }
};
