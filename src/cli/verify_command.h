#pragma once

#include "cli/console_command.h"
#include "cli/console_request.h"

#include <QStringList>

#include <atomic>
#include <memory>

class BackupWorker;
class Clock;
struct VerifyReport;

// --verify ID [--from BACKUP | --all]: checks the task's newest backup, the one named
// (inside the task's task folder) or all of them, newest first, on the worker after the
// work handed in before it, so that no backup is written meanwhile. One line per backup
// on standard output; 0 when everything checked is intact, else 1. Each check that
// ran to its end goes into the log of checks, as a rotating check's does.
class VerifyCommand final : public ConsoleCommand
{
    Q_OBJECT

public:
    VerifyCommand(BackupWorker& worker, const Clock& clock, const ConsoleRequest& request,
                  QObject* parent = nullptr);
    // A caller that went away stops the check between two files.
    ~VerifyCommand() override;
    void start() override;
    void interrupt() override;

private:
    // The backups to check, or an empty list after saying why there are none.
    QStringList backups();
    void onChecked(const VerifyReport& report);
    void onDone(qsizetype unchecked);

    BackupWorker& m_worker;
    const Clock& m_clock;
    ConsoleRequest m_request;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    bool m_faultFound = false;
    bool m_stoppedEarly = false;
};
