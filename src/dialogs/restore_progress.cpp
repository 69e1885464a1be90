#include "dialogs/restore_progress.h"

#include "ui/ui_fonts.h"

#include <QLabel>
#include <QVBoxLayout>

RestoreProgress::RestoreProgress(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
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

void RestoreProgress::setText(const QString& text)
{
    lblProgress->setText(text);
}

void RestoreProgress::finish()
{
    m_finished = true;
    accept();
}

void RestoreProgress::reject()
{
    // Esc and the close box end here: the window stays while the restore goes on.
    if (m_finished)
        QDialog::reject();
}
