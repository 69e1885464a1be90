#include "app/desktop_app.h"

#include "app/frm_back_run.h"
#include "app/frm_main.h"
#include "cli/command_server.h"
#include "cli/command_socket.h"
#include "platform/logind_inhibitor.h"
#include "platform/single_instance.h"
#include "platform/unix_signals.h"
#include "store/database.h"
#include "ui/artwork.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSessionManager>
#include <QTextStream>
#include <QTranslator>

int RunDesktop(QApplication& app)
{
    // Qt's own dialogs (file pickers) speak Chinese like the rest of the program.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    SingleInstance instance;
    if (!instance.tryLock()) {
        MessageBox::show(nullptr,
                         {MessageBox::Kind::Information, QStringLiteral("本程序同时只能运行一个！"),
                          QStringLiteral("数据备份器")});
        return 1;
    }
    // Opening may wait for a one-off command's write; no window is up yet.
    if (const Result<QSqlDatabase> db = ModDB::GetDB(); !db.ok()) {
        MessageBox::error(nullptr, db.error);
        return 1;
    }
    // From here all database work runs on the GUI thread: a lock held longer by
    // another process is reported rather than waited out behind a frozen window.
    ModDB::SetBusyTimeout(250);

    // Hidden windows keep the program running; only 退出 ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon());
    // Lets the desktop match the windows to the installed entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("varnik-backup"));
    // Made first, so it goes last: a SIGTERM while the ending program still
    // writes the run log is held, not deadly.
    TerminationSignals termination;
    SystemClock clock;
    frmBackRun background(clock);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &background,
                     &frmBackRun::mnuExit_Click);
    // Logging out under an XSMP session manager: it waits for the answer, so the
    // exit backups are made before the session goes. Qt does not tell a logout
    // from a save of the session in its midst; both end the program.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &background,
                     [&background](QSessionManager& manager) {
                         // The autostart entry starts the program at the next login; a
                         // copy the session restored too would only be told one runs.
                         manager.setRestartHint(QSessionManager::RestartNever);
                         background.mnuExit_Click();
                     });
    // The session manager's last word, and any other quit from outside, make
    // the exit backups first. (lastWindowClosed says nothing of the session:
    // closing the window only hides it.)
    app.installEventFilter(&background);
    // A shutdown waits for the exit backups, as long as logind lets it.
    LogindInhibitor inhibitor(QDBusConnection::systemBus());
    QObject::connect(&inhibitor, &LogindInhibitor::shutdownStarting, &background,
                     &frmBackRun::mnuExit_Click);
    QObject::connect(&background, &frmBackRun::exited, &inhibitor, &LogindInhibitor::release);
    // Queued: the program ends from its main event loop, after the exit sequence has returned.
    QObject::connect(&background, &frmBackRun::exited, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Also where no notification area can show it.
    QObject::connect(&background, &frmBackRun::missedExitBackupsMade, &background, [] {
        QTextStream(stderr) << QStringLiteral("上次退出时的备份没有完成，已补做") << Qt::endl;
    });
    background.start();
    inhibitor.take();
    // The command line's --run, --list and --restore are done here while the
    // program runs, so only this process writes the database.
    CommandServer commands(background.mainWindow()->service());
    QObject::connect(&background, &frmBackRun::exiting, &commands, &CommandServer::stop);
    if (const Status listening = commands.listen(CommandSocketName(ModDB::DatabasePath()));
        !listening.ok())
        QTextStream(stderr) << listening.error << Qt::endl;
    return app.exec();
}
