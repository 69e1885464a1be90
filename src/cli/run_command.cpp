#include "cli/run_command.h"

#include "cli/result_text.h"
#include "engine/backup_service.h"

#include <utility>

RunTaskCommand::RunTaskCommand(BackupService& service, int taskId, QObject* parent)
    : ConsoleCommand(parent), m_service(service), m_taskId(taskId)
{}

void RunTaskCommand::start()
{
    // The run log is written just before its result is told, on this thread.
    connect(&m_service, &BackupService::logFailed, this,
            [this](const QString& error) { m_logError = error; });
    connect(&m_service, &BackupService::backupFinished, this, &RunTaskCommand::onFinished);
    m_ticket = m_service.runNow(m_taskId);
    if (!m_ticket) {
        disconnect(&m_service, nullptr, this, nullptr);
        Q_EMIT err(QStringLiteral("找不到编号为 %1 的备份任务。").arg(m_taskId));
        Q_EMIT finished(1);
    }
}

void RunTaskCommand::onFinished(const BackupResult& result)
{
    const QString logError = std::exchange(m_logError, QString());
    if (!m_ticket || result.jobId != *m_ticket)
        return;
    disconnect(&m_service, nullptr, this, nullptr);
    if (!logError.isEmpty())
        Q_EMIT err(QStringLiteral("无法写入备份记录：%1").arg(logError));
    const int code = RunExitCode(result);
    // Anything short of a complete backup goes where it is seen.
    if (code == 0)
        Q_EMIT out(ResultLine(result));
    else
        Q_EMIT err(ResultLine(result));
    Q_EMIT finished(code);
}
