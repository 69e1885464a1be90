#include "cli/headless_session.h"

#include "cli/command_server.h"
#include "cli/command_socket.h"
#include "cli/result_text.h"
#include "engine/check_recorder.h"
#include "engine/exit_ledger.h"
#include "platform/logind_inhibitor.h"
#include "platform/repository_password.h"
#include "platform/unix_signals.h"
#include "store/database.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

void logLine(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

// "[time] " and the check's own line, as the backups' lines are dated.
QString damageLine(const VerifyLogRecord& check)
{
    return QStringLiteral("[%1] %2").arg(
        check.verified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), check.text);
}

} // namespace

HeadlessSession::HeadlessSession(QObject* parent)
    : QObject(parent), m_service(new BackupService(m_clock, this)),
      m_inhibitor(new LogindInhibitor(QDBusConnection::systemBus(), this)),
      m_timer(new QTimer(this)), m_server(std::make_unique<CommandServer>(*m_service))
{
    m_service->worker().setOffsitePasswordSource(RepositoryPassword);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, m_service, &BackupService::tick);
    connect(
        m_service, &BackupService::backupFinished, this,
        [](const BackupResult& result) { logLine(ResultLine(result)); }, Qt::QueuedConnection);
    connect(
        m_service, &BackupService::logFailed, this,
        [](const QString& error) { logLine(QStringLiteral("无法写入备份记录：%1").arg(error)); },
        Qt::QueuedConnection);
    // Only what needs the user: an intact backup is no news.
    connect(&m_service->worker().checks(), &CheckRecorder::checked, this,
            [](const VerifyLogRecord& check) {
                if (check.damaged())
                    logLine(damageLine(check));
            });
    // When a task turns overdue, then once a day while it stays so.
    connect(m_service, &BackupService::overdueTold, this,
            [this](const QList<OverdueTask>& tasks, int) {
                for (const OverdueTask& task : tasks)
                    logLine(OverdueLine(task, m_clock.now()));
            });
    auto* termination = new TerminationSignals(this);
    connect(termination, &TerminationSignals::terminationRequested, this,
            &HeadlessSession::shutDown);
    connect(m_inhibitor, &LogindInhibitor::shutdownStarting, this, &HeadlessSession::shutDown);
    // Made after the result lines are connected, so its line comes after theirs.
    m_ledger = new ExitLedger(*m_service, this);
    connect(
        m_ledger, &ExitLedger::missedBackupsMade, this,
        [] { logLine(QStringLiteral("上次退出时的备份没有完成，已补做")); }, Qt::QueuedConnection);
}

HeadlessSession::~HeadlessSession() = default;

Status HeadlessSession::start()
{
    if (const Status loaded = m_service->reloadTasks(); !loaded.ok())
        return loaded;
    m_service->MarkStartTasks();
    if (const Result<int> missed = m_ledger->open(); !missed.ok())
        logLine(QStringLiteral("无法记录退出时的备份：%1").arg(missed.error));
    m_inhibitor->take();
    m_timer->start();
    // Without it the command line still works, each call on its own.
    if (const Status listening = m_server->listen(CommandSocketName(ModDB::DatabasePath()));
        !listening.ok())
        logLine(listening.error);
    logLine(QStringLiteral("已开始按计划备份（%1 个任务）。").arg(m_service->Tasks().size()));
    return {};
}

void HeadlessSession::shutDown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_server->stop();
    m_timer->stop();
    logLine(QStringLiteral("正在执行退出备份，请稍候…"));
    // A restore is stopped, not waited for; the exit backups still run.
    m_service->worker().cancelRestores(RestoreStop::Exiting);
    m_ledger->exitBegun();
    m_service->RunExitTasks();
    // Quit once the worker is idle. Queued, so results the worker has already
    // posted are logged first; connected before the check, so no idle is missed.
    BackupWorker& worker = m_service->worker();
    const auto quitWhenIdle = [this, &worker] {
        if (!worker.isIdle() || m_settled)
            return;
        m_settled = true;
        m_service->flushResults();
        if (const Status settled = m_ledger->settle(); !settled.ok())
            logLine(QStringLiteral("无法记录退出时的备份：%1").arg(settled.error));
        // Made and logged: the shutdown may go on.
        m_inhibitor->release();
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
    connect(&worker, &BackupWorker::idle, this, quitWhenIdle, Qt::QueuedConnection);
    quitWhenIdle();
}
