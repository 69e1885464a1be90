/*
 * Shows a modal window for one restore that BackupWorker runs. start() connects the worker's three
 * restore signals as queued connections, hands over the job, keeps the returned request id and
 * shows the window. onStarted and onProgress change the label only for that id and only while
 * cancelling has not begun. The cancel button disables itself and asks the worker to stop that
 * request. onFinished for the matching id marks the window finished, accepts it and passes the
 * result on; until then reject() leaves the window open.
 */
#include "dialogs/restore_progress.h"

#include "engine/backup_worker.h"
#include "ui/ui_fonts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString restoringText()
{
    return QStringLiteral("正在恢复，请稍候…");
}

} // namespace

// With CustomizeWindowHint, only the title hint is requested, so no other title-bar buttons are
// asked for.
RestoreProgress::RestoreProgress(BackupWorker& worker, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_worker(worker),
      lblProgress(new QLabel(this)), btnCancel(new QPushButton(QStringLiteral("取消"), this))
{
    setObjectName(QStringLiteral("frmRestoreProgress"));
    setWindowTitle(QStringLiteral("恢复"));
    setModal(true);
    setFont(UiFonts::song(9));
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setMinimumWidth(240);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Not auto-default, so pressing Enter in the dialog does not cancel the restore.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &RestoreProgress::btnCancel_Click);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 16);
    layout->addWidget(lblProgress);
    layout->addSpacing(12);
    layout->addWidget(buttons);
}

void RestoreProgress::start(const RestoreJob& job)
{
    // A busy worker queues the restore behind the current backup, so this waiting text stays until
    // onStarted replaces it.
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
    // A disabled button means cancelling has begun; the cancelling text is then left in place
    // instead of being overwritten.
    if (requestId == m_requestId && btnCancel->isEnabled())
        setText(restoringText());
}

void RestoreProgress::onProgress(quint64 requestId, qint64 files)
{
    if (requestId == m_requestId && btnCancel->isEnabled())
        setText(QStringLiteral("正在恢复，已完成 %1 个文件…").arg(files));
}

void RestoreProgress::btnCancel_Click()
{
    // Ignores a second click, and any click after the result has arrived.
    if (m_finished || !btnCancel->isEnabled())
        return;
    btnCancel->setEnabled(false);
    setText(QStringLiteral("正在取消，请稍候…"));
    m_worker.cancelRestore(m_requestId, RestoreStop::Cancelled);
}

void RestoreProgress::onFinished(const RestoreResult& result)
{
    // Results for other request ids are ignored, and m_finished drops a repeated delivery of this
    // one.
    if (result.requestId != m_requestId || m_finished)
        return;
    m_finished = true;
    // m_finished is set first so that reject() lets the window close; accepting before emitting
    // means listeners run after the window has closed.
    accept();
    Q_EMIT restoreFinished(result);
}

void RestoreProgress::reject()
{
    // Esc and the close box end here: the window stays while the restore goes on.
    if (m_finished)
        QDialog::reject();
}
