#include "cli/headless_session.h"

#include "cli/command_server.h"
#include "cli/command_socket.h"
#include "cli/result_text.h"
#include "platform/unix_signals.h"
#include "store/database.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

void logLine(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

} // namespace

HeadlessSession::HeadlessSession(QObject* parent)
    : QObject(parent), m_service(new BackupService(m_clock, this)), m_timer(new QTimer(this)),
      m_server(std::make_unique<CommandServer>(*m_service))
{
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, m_service, &BackupService::tick);
    connect(
        m_service, &BackupService::backupFinished, this,
        [](const BackupResult& result) { logLine(ResultLine(result)); }, Qt::QueuedConnection);
    connect(
        m_service, &BackupService::logFailed, this,
        [](const QString& error) { logLine(QStringLiteral("无法写入备份记录：%1").arg(error)); },
        Qt::QueuedConnection);
    auto* termination = new TerminationSignals(this);
    connect(termination, &TerminationSignals::terminationRequested, this,
            &HeadlessSession::shutDown);
}

HeadlessSession::~HeadlessSession() = default;

Status HeadlessSession::start()
{
    if (const Status loaded = m_service->reloadTasks(); !loaded.ok())
        return loaded;
    m_service->MarkStartTasks();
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
    m_service->RunExitTasks();
    // Quit once the worker is idle. Queued, so results the worker has already
    // posted are logged first; connected before the check, so no idle is missed.
    BackupWorker& worker = m_service->worker();
    const auto quitWhenIdle = [&worker] {
        if (worker.isIdle())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
    };
    connect(&worker, &BackupWorker::idle, this, quitWhenIdle, Qt::QueuedConnection);
    quitWhenIdle();
}
