#pragma once

#include "engine/backup_job.h"

// Takes the backups the scheduler and the "back up now" command ask for.
class BackupRunner
{
public:
    virtual ~BackupRunner() = default;
    // The ticket of the job that will make this backup, carried in its result:
    // a new one, or that of the task's job already waiting.
    virtual quint64 run(const BackupJob& job) = 0;
};
