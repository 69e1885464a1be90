#pragma once

#include "engine/backup_runner.h"

#include <QList>

// Remembers the jobs it is handed instead of running them.
class RecordingRunner final : public BackupRunner
{
public:
    quint64 run(const BackupJob& job) override
    {
        jobs.append(job);
        return static_cast<quint64>(jobs.size());
    }

    QList<int> taskIds() const
    {
        QList<int> ids;
        for (const BackupJob& job : jobs)
            ids.append(job.taskId);
        return ids;
    }

    QList<BackupJob> jobs;
};
