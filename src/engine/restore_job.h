#pragma once

#include "engine/offsite_send.h"
#include "engine/task_folder_owner.h"
#include "platform/transfer_result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The backup made last was partial, so the proposed restore takes the newest
// complete one: what to tell the user, or ask them.
struct PartialNewest
{
    QString path; // the partial backup
    // "缺少 N 个文件", or "缺少部分文件" when the run log does not say how many.
    QString missing;
    // When the complete one was made, as its name says: "2024-03-05 14:07:09".
    QString completeMade;
};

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
    int taskId = 0;          // for the log of restores
    // The task folders of all tasks when the job was made; the job's own counts too,
    // listed or not. None of them holds a backup to restore from, or a place to
    // restore into.
    QList<TaskFolderOwner> taskFolders;
    // The program's settings database, open while the job runs: never replaced, nor its
    // companions. "" when there is none.
    QString settingsDatabase;
    // Only these paths of the backup, byte for byte and below its top (RestoreSelection),
    // each to its place; empty for the whole backup. A path the backup doesn't hold, "..",
    // a path from "/" or "" refuse the restore before anything is written.
    QList<QByteArray> only = {};
    // Restore from an off-site snapshot instead: restic puts it into a hidden staging
    // folder inside the restore folder, from where it goes into place like a local
    // backup; the staging folder is removed whatever happens. `backupPath` is then
    // ignored.
    struct Offsite
    {
        QString repository;
        QString snapshot; // "" for the task's newest of this host; else an id or its start
        OffsitePasswordSource password;
    };
    std::optional<Offsite> offsite = std::nullopt;
    // Set from another thread to stop the restore between two files.
    const std::atomic<bool>* cancel = nullptr;
    // Why the job must not run at all, as it was made ("任务“X”还没有备份"); "" when
    // it may.
    QString refusal;

    // Set when the backup was proposed, not chosen, and the one made last was partial:
    // `backupPath` is then the newest complete one.
    std::optional<PartialNewest> partialNewest;
    // What to say before a proposed backup is restored: "最新的备份不完整（缺少 N 个文件），
    // 已改用 … 的完整备份"; "" when there is nothing to say.
    QString note;

    // Extracts the archive into the restore folder, or copies the file copy to
    // restoreFolder/<target's name>, or the copy folder's contents into that
    // folder (created when missing): by what the backup is, not by the task's
    // type. A link at that name is restored where it points. Existing files are
    // replaced one by one, each only once its new version is complete. Refused
    // before anything is written: a task folder, a folder holding one, a dated
    // folder, a backup whose name is not that of the task's backups (a zip for a
    // copy), a folder given as an archive, a copy of the other kind than what is at
    // the destination, a destination inside a task folder and a link there that
    // leads nowhere. The settings database stops the restore where it would be
    // replaced. The error is empty only when everything was restored.
    TransferResult execute(const ProgressCallback& progress = {}) const;

private:
    TransferResult executeOffsite(const ProgressCallback& progress) const;
};

// A restore done on the backup worker, for whoever asked for it.
// Why a restore stopped early: the user's 取消, the program's exit, or a signal.
enum class RestoreStop
{
    Cancelled,
    Exiting,
    Interrupted,
};

struct RestoreResult
{
    quint64 requestId = 0;
    RestoreJob job;
    QDateTime started;
    QDateTime finished;
    TransferResult transfer;
    RestoreStop stop = RestoreStop::Cancelled; // when transfer.cancelled
    bool ok() const { return transfer.ok(); }
};
