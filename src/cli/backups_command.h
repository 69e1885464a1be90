#pragma once

#include "cli/console_command.h"
#include "cli/console_request.h"
#include "platform/restic.h"

#include <atomic>
#include <memory>

struct BackupHistoryEntry;

// --backups ID: the task's backups, newest first, one line each: path, kind, when made,
// size, files and the result of the run that made it ("未知" where the run log no longer
// tells), tab-separated. Backups are looked at on a thread of their own, so that a
// running copy that serves the request never waits for them; 0, or 1 when there is no
// such task.
class BackupsCommand final : public ConsoleCommand
{
    Q_OBJECT

public:
    explicit BackupsCommand(const ConsoleRequest& request, QObject* parent = nullptr);
    // A caller that went away stops the listing between two backups.
    ~BackupsCommand() override;
    void start() override;
    void interrupt() override;

    static QString Line(const BackupHistoryEntry& entry);
    // An off-site snapshot of the task: its id, when its backup was made, its computer.
    static QString SnapshotLine(const Restic::Snapshot& snapshot);

private:
    int m_taskId;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};
