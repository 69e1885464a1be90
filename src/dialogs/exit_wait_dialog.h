#pragma once

#include <QDialog>

class BackupWorker;

// The small modal window the program's exit waits in while backups finish.
class ExitWaitDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ExitWaitDialog(QWidget* owner);
};

// Keeps an ExitWaitDialog up until the worker has finished every backup
// handed to it; returns at once when it is idle already.
void WaitForBackups(BackupWorker& worker, QWidget* owner);
