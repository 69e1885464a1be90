#include "app/frm_back_run.h"

#include "app/frm_main.h"
#include "app/owner_modal_dialogs.h"
#include "dialogs/exit_wait_dialog.h"
#include "engine/app_identity.h"
#include "engine/backup_service.h"
#include "engine/exit_ledger.h"
#include "store/app_settings_store.h"
#include "ui/artwork.h"
#include "ui/message_box.h"
#include "ui/widget_helpers.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>

frmBackRun::frmBackRun(const Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("frmBackRun"));
    setWindowTitle(QStringLiteral("后台运行"));
}

frmBackRun::~frmBackRun() = default;

void frmBackRun::start()
{
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // So the icon still answers while a dialog of the main window is open.
    new OwnerModalDialogs(this);

    mnuBack = new QMenu(QStringLiteral("后台菜单"), this);
    mnuBack->setObjectName(QStringLiteral("mnuBack"));
    const auto addItem = [this](const char* name, const QString& text) {
        QAction* action = mnuBack->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QAction* showAndHide = addItem("mnuShowAndHide", QStringLiteral("打开/隐藏Varnik备份器"));
    QAction* setting = addItem("mnuSetting", QStringLiteral("设置"));
    QAction* about = addItem("mnuAbout", QStringLiteral("关于"));
    QAction* exit = addItem("mnuExit", QStringLiteral("退出"));

    m_tray = new QSystemTrayIcon(AppIcon(), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    m_tray->setToolTip(AppCaption());
    m_tray->setContextMenu(mnuBack);
    connect(m_tray, &QSystemTrayIcon::activated, this, &frmBackRun::onTrayActivated);
    if (m_trayAvailable)
        m_tray->show();

    // A window of its own, owned here.
    m_main = new frmMain(m_clock, this);
    m_main->TrayAvailable = m_trayAvailable;
    m_main->setWindowTitle(AppCaption());
    m_main->setWindowIcon(AppIcon());
    connect(showAndHide, &QAction::triggered, this, &frmBackRun::mnuShowAndHide_Click);
    // One dialog at a time: an open one is brought forward rather than covered.
    connect(setting, &QAction::triggered, this, [this] {
        if (!m_exiting && !raiseOpenDialog())
            Q_EMIT m_main->settingsRequested();
    });
    connect(about, &QAction::triggered, this, [this] {
        if (!m_exiting && !raiseOpenDialog())
            Q_EMIT m_main->aboutRequested();
    });
    connect(exit, &QAction::triggered, this, &frmBackRun::mnuExit_Click);
    connect(m_main, &frmMain::exitRequested, this, &frmBackRun::mnuExit_Click);
    connect(m_main, &frmMain::backupFailed, this, [this](const BackupResult& result) {
        // A partial backup is told like a failure: files the user counts on are missing.
        // Off-site failures and damage come with the local backup complete.
        if (result.success && !result.partial() && result.offsite) {
            if (m_tray->isVisible())
                m_tray->showMessage(
                    result.offsite->damage.isEmpty() ? QStringLiteral("异地备份失败")
                                                     : QStringLiteral("异地仓库已损坏"),
                    QStringLiteral("任务“%1”：%2").arg(result.taskName, result.offsite->text),
                    QSystemTrayIcon::Warning, 10000);
            return;
        }
        if (m_tray->isVisible() && m_notices.tellResult(result, m_clock.now()))
            m_tray->showMessage(result.success ? QStringLiteral("备份不完整")
                                               : QStringLiteral("备份失败"),
                                QStringLiteral("任务“%1”：%2").arg(result.taskName, result.reason),
                                QSystemTrayIcon::Warning, 10000);
    });
    connect(m_main, &frmMain::backupChecked, this,
            [this](const QString& taskName, const VerifyLogRecord& check) {
                if (m_notices.tellCheck(check) && m_tray->isVisible())
                    m_tray->showMessage(QStringLiteral("备份已损坏"),
                                        QStringLiteral("任务“%1”：%2").arg(taskName, check.text),
                                        QSystemTrayIcon::Warning, 10000);
            });
    // A complete backup ends a task's series of failures.
    connect(&m_main->service(), &BackupService::backupFinished, this,
            [this](const BackupResult& result) {
                if (result.success && !result.partial())
                    m_notices.tellResult(result, m_clock.now());
            });
    connect(&m_main->service(), &BackupService::overdueTold, this,
            [this](const QList<OverdueTask>&, int overdue) {
                if (m_tray->isVisible() && m_notices.tellOverdue(m_clock.now()))
                    m_tray->showMessage(
                        QStringLiteral("备份提醒"),
                        QStringLiteral("有 %1 个任务已多天没有完整备份").arg(overdue),
                        QSystemTrayIcon::Warning, 10000);
            });
    // Every message is about the tasks: a click shows them.
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &frmBackRun::showMainWindow);

    m_ledger = new ExitLedger(m_main->service(), this);
    connect(m_ledger, &ExitLedger::missedBackupsMade, this, [this] {
        if (m_tray->isVisible())
            m_tray->showMessage(QStringLiteral("退出时的备份"),
                                QStringLiteral("上次退出时的备份没有完成，已补做"),
                                QSystemTrayIcon::Information, 10000);
        Q_EMIT missedExitBackupsMade();
    });
    if (const Result<int> missed = m_ledger->open(); !missed.ok())
        MessageBox::error(m_main, QStringLiteral("无法记录退出时的备份：%1").arg(missed.error));

    // Start hidden only where the icon can bring the window back.
    const Result<bool> autoHide = ModDB::ReadAutoHide();
    if (!(autoHide.ok() && autoHide.value && m_trayAvailable))
        showMainWindow();
}

void frmBackRun::showMainWindow()
{
    if (!m_main->isVisible()) {
        m_main->adjustSize();
        CenterOnScreen(m_main);
    }
    m_main->showNormal();
    m_main->raise();
    m_main->activateWindow();
}

bool frmBackRun::raiseOpenDialog()
{
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog)
        return false;
    showMainWindow();
    dialog->raise();
    dialog->activateWindow();
    return true;
}

void frmBackRun::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The right button opens the context menu by itself.
    if (reason != QSystemTrayIcon::Trigger || m_exiting)
        return;
    if (!raiseOpenDialog())
        showMainWindow();
}

void frmBackRun::mnuShowAndHide_Click()
{
    if (m_exiting || raiseOpenDialog())
        return;
    if (m_main->isVisible() && !m_main->isMinimized())
        m_main->mnuHide_Click();
    else
        showMainWindow();
}

void frmBackRun::closeOpenDialogs()
{
    // As a user would cancel them, the top one first. The code that opened one
    // goes on once the exit sequence is over; a dialog that refuses (a restore
    // still running) stays under the wait window, and the wait covers its work.
    QWidget* refused = nullptr;
    while (QWidget* dialog = QApplication::activeModalWidget()) {
        if (dialog == refused)
            break;
        if (auto* modal = qobject_cast<QDialog*>(dialog))
            modal->reject();
        else
            dialog->close();
        refused = dialog;
    }
}

bool frmBackRun::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
        mnuExit_Click();
    return QWidget::eventFilter(watched, event);
}

void frmBackRun::mnuExit_Click()
{
    if (m_exiting)
        return;
    m_exiting = true;
    Q_EMIT exiting();
    // A restore is stopped, not waited for; the exit backups still run.
    m_main->service().worker().cancelRestores(RestoreStop::Exiting);
    closeOpenDialogs();
    m_ledger->exitBegun();
    m_main->CanClose = true;
    // Not through close() alone: a window never shown (started hidden) gets no close event.
    m_main->Unload();
    m_main->close();
    WaitForBackups(m_main->service(), nullptr);
    // Left set, the next start makes them again: the safe side.
    m_ledger->settle();
    m_tray->hide();
    Q_EMIT exited();
}
