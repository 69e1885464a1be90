#pragma once

#include "platform/result.h"

#include <QObject>

class BackupService;
class QLocalServer;

// Takes --run, --list and --restore from other processes of the same user and
// does them with the running copy's own tasks, worker and database connection.
class CommandServer final : public QObject
{
    Q_OBJECT

public:
    explicit CommandServer(BackupService& service, QObject* parent = nullptr);
    // Answers already given reach their callers before the program ends.
    ~CommandServer() override;

    // Listens at the name. Only with the single-instance lock held: whatever is
    // left at that name then belongs to a dead copy and is replaced.
    Status listen(const QString& name);
    // Accepts nobody new; callers already connected are still answered.
    void stop();

private:
    void accept();

    BackupService& m_service;
    QLocalServer* m_server;
};
