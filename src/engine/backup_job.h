#pragma once

#include "engine/clock.h"
#include "platform/transfer_result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// What one backup did, for the log, the task list and the tray.
struct BackupResult
{
    int taskId = 0;
    QString taskName;
    QDateTime started;
    QDateTime finished;
    bool success = false;
    QString reason; // one line of Chinese when it failed
    QString outputPath;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 durationMs = 0;
    // Old dated folders that could not be deleted; the backup itself is fine.
    QStringList pruneFailures;
};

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

    // Copies or packs the target into today's dated folder, then prunes old
    // dated folders. Only a complete copy ever appears under its final name.
    BackupResult execute(const ProgressCallback& progress = {}) const;
};
