#pragma once

#include "engine/clock.h"
#include "engine/desktop_notices.h"

#include <QSystemTrayIcon>
#include <QWidget>

class ExitLedger;
class frmMain;
class QMenu;

// Never shown: owns the notification-area icon with its menu and the main
// window, and runs the exit sequence.
class frmBackRun final : public QWidget
{
    Q_OBJECT

public:
    explicit frmBackRun(const Clock& clock, QWidget* parent = nullptr);
    ~frmBackRun() override;

    // Loads the main window, names it, adds the icon and shows the window
    // unless the user chose to start hidden. Exit backups the last session
    // missed are handed in.
    void start();

    frmMain* mainWindow() const { return m_main; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return mnuBack; }
    bool trayAvailable() const { return m_trayAvailable; }

    // 打开/隐藏: hides a visible main window, else shows it. While a dialog is
    // open, brings the window and the dialog forward instead.
    void mnuShowAndHide_Click();
    // 退出: cancels any open dialog, hands in the exit backups, waits until each
    // is made and logged, removes the icon and says exited(). Runs once: a
    // second 退出 or a termination signal meanwhile changes nothing.
    void mnuExit_Click();

protected:
    // Installed on the application: a quit from outside (the session manager's
    // last word at logout) runs the exit sequence before it goes on.
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // The exit sequence has begun.
    void exiting();
    // The exit sequence is over: the program may end.
    void exited();
    // The exit backups the last session missed are made and logged; the icon has told so.
    void missedExitBackupsMade();

private:
    void showMainWindow();
    // Brings the open modal dialog and its main window forward; false when no
    // dialog is open.
    bool raiseOpenDialog();
    void closeOpenDialogs();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);

    const Clock& m_clock;
    frmMain* m_main = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* mnuBack = nullptr;
    ExitLedger* m_ledger = nullptr;
    bool m_trayAvailable = false;
    bool m_exiting = false;
    DesktopNotices m_notices;
};
