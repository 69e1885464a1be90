#pragma once

#include "engine/backup_job.h"

// Takes the backups the scheduler and the "back up now" command ask for.
class BackupRunner
{
public:
    virtual ~BackupRunner() = default;
    virtual void run(const BackupJob& job) = 0;
};
