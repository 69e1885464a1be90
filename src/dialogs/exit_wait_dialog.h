#pragma once

#include <QDialog>

class BackupService;

// The small modal window the program's exit waits in while backups finish.
// Nothing the user does closes it: Esc, the close box and the window manager's
// close are refused until finish().
class ExitWaitDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ExitWaitDialog(QWidget* owner);

    // The backups are done: the window closes.
    void finish();

    void done(int result) override;

private:
    bool m_finished = false;
};

// Keeps an ExitWaitDialog up until the service's worker has made every backup
// handed to it, and returns once their results are in the run log: at once
// when the worker is idle already, never before, even when the event loop is
// told to quit meanwhile.
void WaitForBackups(BackupService& service, QWidget* owner);
