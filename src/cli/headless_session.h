#pragma once

#include "engine/backup_service.h"
#include "engine/clock.h"

#include <QObject>
#include <QTimer>

// The scheduler without any window: ticks every second, logs each backup on
// standard error, and on SIGTERM or SIGINT makes the exit backups and ends.
class HeadlessSession final : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessSession(QObject* parent = nullptr);

    // Loads the tasks, arms the start triggers and starts ticking.
    Status start();

private:
    void shutDown();

    SystemClock m_clock;
    BackupService* m_service;
    QTimer* m_timer;
    bool m_shuttingDown = false;
};
