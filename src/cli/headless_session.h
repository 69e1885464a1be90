#pragma once

#include "engine/backup_service.h"
#include "engine/clock.h"

#include <QObject>
#include <QTimer>

#include <memory>

class CommandServer;
class ExitLedger;
class LogindInhibitor;

// The scheduler without any window: ticks every second, logs each backup and each
// backup a check finds damaged on standard error, does the command line's --run,
// --list, --restore and --verify for other processes, and on SIGTERM, SIGINT,
// SIGHUP or logind's shutdown makes the exit backups and ends. Exit backups a
// killed session missed are made at its start.
class HeadlessSession final : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessSession(QObject* parent = nullptr);
    ~HeadlessSession() override;

    // Loads the tasks, arms the start triggers, starts ticking and takes
    // commands. Only with the single-instance lock held.
    Status start();

private:
    void shutDown();

    SystemClock m_clock;
    BackupService* m_service;
    ExitLedger* m_ledger = nullptr;
    LogindInhibitor* m_inhibitor;
    QTimer* m_timer;
    // Goes before the service its commands use.
    std::unique_ptr<CommandServer> m_server;
    bool m_shuttingDown = false;
    bool m_settled = false;
};
