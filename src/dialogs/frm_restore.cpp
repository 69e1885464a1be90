/*
 * The restore window for one task. myLoad fills it from a RestoreTask copy, proposes a backup and
 * restore folder from MakeRestoreJob and loads the task's verification records, so the note under
 * the rows follows whatever backup the field holds. OK may swap a partial newest backup for the
 * complete one, asks for the operation password and hands the job to a RestoreProgress, whose
 * finish signal reports the result and drops it. While m_progress exists the window refuses to be
 * rejected.
 */
#include "dialogs/frm_restore.h"

#include "dialogs/frm_que.h"
#include "dialogs/pickers.h"
#include "dialogs/restore_progress.h"
#include "engine/operation_password.h"
#include "engine/restore_report.h"
#include "engine/restore_search.h"
#include "engine/task_texts.h"
#include "engine/verification_note.h"
#include "ui/form_builder.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QDir>

#include <algorithm>

namespace {

// Design geometry, in twips.
constexpr int WindowWidth = 7620;
constexpr int WindowHeight = 4155;

// The caption of the two browse buttons.
const QString Ellipsis = QStringLiteral("…");

} // namespace

frmRestore::frmRestore(BackupWorker& worker, QWidget* parent) : QDialog(parent), m_worker(worker)
{
    Form::fixedDialog(this, "frmRestore", WindowWidth, WindowHeight);
    setWindowTitle(QStringLiteral("恢复"));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    buildLabels();
    buildPathRows();
    buildButtons();

    CenterOnScreen(this, parent);
}

void frmRestore::buildLabels()
{
    Form::banner(this, "Image1");

    // Bold, unlike the other labels.
    lblTaskName = Form::label(this, "lblTaskName", QStringLiteral("任务名称："), 600, 1500);
    lblTaskName->setFont(UiFonts::song(9, true));
    lblType = Form::label(this, "lblType", QStringLiteral("类型："), 600, 1875);
    chkRar = Form::checkBox(this, "chkRar", QStringLiteral("备份文件被压缩"),
                            Twips::rect(2175, 1845, 1590, 240));
    // The design width was made for 宋体; never cut the caption short.
    chkRar->resize(std::max(chkRar->width(), chkRar->sizeHint().width()), chkRar->height());
}

void frmRestore::buildPathRows()
{
    Form::label(this, "Label2", QStringLiteral("备份文件"), 600, 2370);
    txtBackup = Form::lineEdit(this, "txtBackup", Twips::rect(1425, 2325, 5220, 270));
    btnBackup = Form::button(this, "btnBackup", Ellipsis, Twips::rect(6750, 2325, 375, 255));

    Form::label(this, "Label1", QStringLiteral("恢复到"), 600, 2820);
    txtSavePath = Form::lineEdit(this, "txtSavePath", Twips::rect(1425, 2775, 5220, 270));
    btnSavePath = Form::button(this, "btnSavePath", Ellipsis, Twips::rect(6750, 2775, 375, 255));

    // Below the rows, left of the buttons: when the backup in the field was last checked.
    lblVerified = Form::label(this, "lblVerified", QString(), 600, 3240);
    // Fixed to the design width so long notes do not run under the buttons.
    lblVerified->setFixedWidth(Twips::rect(600, 3240, 4300, 240).width());
    // Connected before myLoad sets the text, so the first proposal gets its note too.
    connect(txtBackup, &QLineEdit::textChanged, this, &frmRestore::showVerification);

    connect(btnBackup, &QPushButton::clicked, this, &frmRestore::btnBackup_Click);
    connect(btnSavePath, &QPushButton::clicked, this, &frmRestore::btnSavePath_Click);
}

void frmRestore::buildButtons()
{
    // The window's own reject keeps it open while a restore runs.
    const Form::ButtonPair buttons =
        Form::okCancelButtons(this, 5025, 6150, 3600, Form::EnterKey::PressesNone);
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(btnOK, &QPushButton::clicked, this, &frmRestore::btnOK_Click);
}

void frmRestore::myLoad(const clsTask& Task)
{
    CurrentTask = RestoreTask::of(Task);
    lblTaskName->setText(QStringLiteral("任务名称：") + CurrentTask.name);
    lblTaskName->adjustSize();
    lblType->setText(QStringLiteral("类型：") + CurrentTask.targetType);
    lblType->adjustSize();
    chkRar->setChecked(CurrentTask.compressed);
    // A failed read leaves whatever value holds; the notes then show no check.
    const Result<QHash<QString, VerifyLogRecord>> checks = ModDB::VerificationsOf(CurrentTask.id);
    m_checks = checks.value;
    const RestoreJob proposed = MakeRestoreJob(CurrentTask);
    txtSavePath->setText(proposed.restoreFolder);
    // The field shows the backup made last; which one goes back is asked on OK.
    m_partial = proposed.partialNewest;
    m_complete = proposed.backupPath;
    txtBackup->setText(m_partial ? m_partial->path : proposed.backupPath);
}

void frmRestore::showVerification()
{
    const QString path = txtBackup->text().trimmed();
    // Keyed by cleaned path, so /b/x/ in the field still finds the record for /b/x.
    const auto found = m_checks.constFind(QDir::cleanPath(path));
    const std::optional<VerifyLogRecord> last =
        found == m_checks.cend() ? std::nullopt : std::optional(*found);
    // An empty field shows no note; a path with no record gets the note VerificationNote gives for
    // none.
    lblVerified->setText(path.isEmpty() ? QString() : VerificationNote(last));
    lblVerified->setToolTip(last ? last->text : QString());
    // Red only when the last check found damage.
    lblVerified->setStyleSheet(last && last->damaged() ? QStringLiteral("color: rgb(192,0,0);")
                                                       : QString());
}

QString frmRestore::BackupExtension() const
{
    return RestoreSearch::BackupExtension(chkRar->isChecked(), CurrentTask.targetType,
                                          CurrentTask.target);
}

void frmRestore::btnBackup_Click()
{
    // Compressed backups and file tasks are single files, picked with a file picker; an
    // uncompressed folder task picks a folder.
    if (chkRar->isChecked() || CurrentTask.targetType == TaskText::file()) {
        QString extension = BackupExtension();
        // With no extension known, the filter matches any extension.
        if (extension.isEmpty())
            extension = QStringLiteral("*");
        // The filter is pairs of description and pattern, each ended by a NUL character.
        const QChar nul(u'\0');
        const QString filter = QStringLiteral("备份文件 (*.") + extension + u')' + nul +
                               QStringLiteral("*.") + extension + nul;
        // A cancelled picker gives back the text it was handed.
        txtBackup->setText(
            BrowseForFile(this, txtBackup->text(), filter, QStringLiteral("打开文件")));
    } else if (CurrentTask.targetType == TaskText::folder()) {
        BrowseForFolderInto(this, txtBackup);
    }
}

void frmRestore::btnSavePath_Click()
{
    BrowseForFolderInto(this, txtSavePath);
}

void frmRestore::btnOK_Click()
{
    if (isRestoring())
        return;
    // Asked only while the field still shows the partial backup; reset so the question comes once.
    if (m_partial && txtBackup->text() == m_partial->path) {
        const bool useComplete =
            MessageBox::question(this,
                                 QStringLiteral("最新的备份不完整（%1），是否改用 %2 的完整备份？")
                                     .arg(m_partial->missing, m_partial->completeMade),
                                 QStringLiteral("恢复提示"));
        m_partial.reset();
        if (useComplete)
            txtBackup->setText(m_complete);
    }
    if (!ConfirmOperation(this,
                          QStringLiteral("您将要恢复本任务，恢复后将会替换现有数据。请确定？"),
                          QStringLiteral("恢复提示")))
        return;
    // The job is built from what the fields hold at this moment, not from the first proposal.
    startRestore(MakeRestoreJob(CurrentTask, {.compressed = chkRar->isChecked(),
                                              .backupPath = txtBackup->text(),
                                              .restoreFolder = txtSavePath->text()}));
}

void frmRestore::startRestore(const RestoreJob& job)
{
    // Gone with this window: a restore still running then just goes unreported.
    m_progress = new RestoreProgress(m_worker, this);
    connect(m_progress, &RestoreProgress::restoreFinished, this, &frmRestore::onRestoreFinished);
    m_progress->start(job);
}

void frmRestore::onRestoreFinished(const RestoreResult& result)
{
    // deleteLater, since the progress window is the one emitting the signal.
    m_progress->deleteLater();
    m_progress = nullptr;
    if (result.ok())
        MessageBox::information(this, QStringLiteral("数据恢复完成！"));
    else if (!result.transfer.cancelled)
        MessageBox::error(this, QStringLiteral("恢复失败：") + RestoreFailureText(result.transfer));
    // Stopped by the exit, it must not hold the exit up: the log of restores keeps it.
    else if (result.stop != RestoreStop::Exiting)
        MessageBox::information(this, RestoreFailureText(result.transfer));
    Q_EMIT restoreFinished(result.ok());
}

// While a restore runs, Escape and the close box do nothing.
void frmRestore::reject()
{
    // The window stays until its restore has reported.
    if (!isRestoring())
        QDialog::reject();
}
