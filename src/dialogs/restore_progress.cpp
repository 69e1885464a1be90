#include "dialogs/restore_progress.h"

#include "engine/backup_worker.h"
#include "ui/ui_fonts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QString restoringText()
{
    return QStringLiteral("正在恢复，请稍候…");
}

} // namespace

RestoreProgress::RestoreProgress(BackupWorker& worker, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_worker(worker),
      lblProgress(new QLabel(this))
{
    setObjectName(QStringLiteral("frmRestoreProgress"));
    setWindowTitle(QStringLiteral("恢复"));
    setModal(true);
    setFont(UiFonts::song(9));
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setMinimumWidth(240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->addWidget(lblProgress);
}

void RestoreProgress::start(const RestoreJob& job)
{
    setText(m_worker.isIdle() ? restoringText() : QStringLiteral("正在等待当前的备份完成…"));
    // Queued, so these run here and only after m_requestId is set below.
    connect(&m_worker, &BackupWorker::restoreStarted, this, &RestoreProgress::onStarted,
            Qt::QueuedConnection);
    connect(&m_worker, &BackupWorker::restoreProgress, this, &RestoreProgress::onProgress,
            Qt::QueuedConnection);
    connect(&m_worker, &BackupWorker::restoreFinished, this, &RestoreProgress::onFinished,
            Qt::QueuedConnection);
    m_requestId = m_worker.restore(job);
    show();
}

void RestoreProgress::setText(const QString& text)
{
    lblProgress->setText(text);
}

void RestoreProgress::onStarted(quint64 requestId)
{
    if (requestId == m_requestId)
        setText(restoringText());
}

void RestoreProgress::onProgress(quint64 requestId, qint64 files)
{
    if (requestId == m_requestId)
        setText(QStringLiteral("正在恢复，已完成 %1 个文件…").arg(files));
}

void RestoreProgress::onFinished(const RestoreResult& result)
{
    if (result.requestId != m_requestId || m_finished)
        return;
    m_finished = true;
    accept();
    Q_EMIT restoreFinished(result);
}

void RestoreProgress::reject()
{
    // Esc and the close box end here: the window stays while the restore goes on.
    if (m_finished)
        QDialog::reject();
}
