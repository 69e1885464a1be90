#pragma once

#include "platform/result.h"

#include <QObject>
#include <QSet>

class BackupService;
struct BackupResult;

// Keeps in the settings database that the running session owes its exit
// backups, so that one which ends without them (killed, the power cut, the
// display gone) has them made at the next start. Lives beside the service, on
// its thread.
class ExitLedger final : public QObject
{
    Q_OBJECT

public:
    explicit ExitLedger(BackupService& service, QObject* parent = nullptr);

    // At the start of a session, with its tasks loaded: hands the worker the exit
    // backups the last session owed and did not make, and notes that this one owes
    // its own. The number handed in; an error leaves them to the next start.
    Result<int> open();
    // The exit sequence begins: an exit backup that starts from now on is paid
    // once it is logged.
    void exitBegun();
    // Every exit backup is made and logged: nothing is owed any more.
    Status settle();

Q_SIGNALS:
    // The missed exit backups that open() handed in are all made and logged.
    void missedBackupsMade();

private:
    void onStarted(int taskId);
    void onFinished(const BackupResult& result);

    BackupService& m_service;
    // Tickets of the missed exit backups not logged yet.
    QSet<quint64> m_catchingUp;
    // Tasks whose backup started after the exit sequence began and has not ended.
    QSet<int> m_startedInExit;
    bool m_exiting = false;
};
