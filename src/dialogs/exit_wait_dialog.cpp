#include "dialogs/exit_wait_dialog.h"

#include "engine/app_identity.h"
#include "engine/backup_worker.h"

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

void WaitForBackups(BackupWorker& worker, QWidget* owner)
{
    if (worker.isIdle())
        return;
    ExitWaitDialog dialog(owner);
    QObject::connect(
        &worker, &BackupWorker::idle, &dialog,
        [&worker, &dialog] {
            if (worker.isIdle())
                dialog.accept();
        },
        Qt::QueuedConnection);
    // The last backup may have finished while the window was being made.
    if (!worker.isIdle())
        dialog.exec();
}
