#include "dialogs/exit_wait_dialog.h"

#include "engine/app_identity.h"
#include "engine/backup_service.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The width a title bar needs to show a caption whole. The window manager draws it
// in a font of its own, often bold, beside the window's icon and buttons.
int TitleBarWidth(const QString& caption)
{
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    // Room for the icon and three buttons, each about twice the text's height.
    const int buttons = 4 * 2 * metrics.height();
    return metrics.horizontalAdvance(caption) + buttons;
}

} // namespace

ExitWaitDialog::ExitWaitDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmExitWait"));
    setWindowTitle(AppCaption());
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("正在执行退出备份，请稍候…"), this);
    text->setObjectName(QStringLiteral("lblWait"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->setContentsMargins(32, 24, 32, 24);
    setMinimumWidth(TitleBarWidth(windowTitle()));
}

void ExitWaitDialog::finish()
{
    m_finished = true;
    accept();
}

void ExitWaitDialog::done(int result)
{
    // Esc, the close box and reject() all end here.
    if (m_finished)
        QDialog::done(result);
}

void WaitForBackups(BackupService& service, QWidget* owner)
{
    BackupWorker& worker = service.worker();
    if (!worker.isIdle()) {
        ExitWaitDialog dialog(owner);
        QObject::connect(
            &worker, &BackupWorker::idle, &dialog,
            [&worker, &dialog] {
                if (worker.isIdle())
                    dialog.finish();
            },
            Qt::QueuedConnection);
        // The last backup may have finished while the window was being made.
        if (!worker.isIdle())
            dialog.exec();
        // Only a quit of the whole event loop ends exec() early: the backups still
        // come first.
        worker.waitUntilIdle();
    }
    service.flushResults();
}
