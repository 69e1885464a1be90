#include "dialogs/frm_task_detail.h"

#include "dialogs/frm_que.h"
#include "dialogs/frm_time.h"
#include "dialogs/interval_units.h"
#include "dialogs/pickers.h"
#include "engine/backup_job.h"
#include "engine/number_text.h"
#include "engine/operation_password.h"
#include "engine/path_helpers.h"
#include "engine/save_path.h"
#include "engine/task_folder_owner.h"
#include "engine/task_name.h"
#include "engine/task_texts.h"
#include "engine/task_time.h"
#include "store/task_store.h"
#include "ui/form_builder.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace {

// Design geometry, in twips.
constexpr int FrameOverlap = 60;

} // namespace

void frmTaskDetail::myAdd()
{
    IsNew = true;
    cboType->setCurrentIndex(0);
    cboTimeType->setCurrentIndex(0);
    cboSeparatorTpype->setCurrentIndex(1);
    ShowTimeFrame();
}

bool frmTaskDetail::myEdit(int TaskID)
{
    const Result<TaskRecord> read = ModDB::ReadTask(TaskID);
    if (!read.ok()) {
        MessageBox::error(this, read.error);
        return false;
    }
    IsNew = false;
    EditTaskID = TaskID;

    const TaskRecord& task = read.value;
    txtTaskName->setText(task.Task_Name);
    chkCanRAR->setChecked(task.Task_CanRAR);
    chkCanUse->setChecked(task.Task_CanRun);
    // Choosing the type empties the target, so the target comes after it.
    cboType->setCurrentIndex(cboType->findText(task.Task_TargetType));
    txtTarget->setText(task.Task_Target);
    // A value that can't be read shows empty, so saving it unchanged is refused.
    txtSaveDays->setText(task.Task_SaveDays ? QString::number(*task.Task_SaveDays) : QString());
    txtSavePath->setText(task.Task_SavePath);
    cboTimeType->setCurrentIndex(cboTimeType->findText(task.Task_TimeType));
    chkOverride->setChecked(task.Task_OverrideIntraDay);
    chkOffsite->setChecked(task.Task_Offsite);
    txtExclude->setPlainText(task.Task_Exclude);
    ShowTimeFrame();
    ShowTaskTime(task.Task_Time);
    return true;
}

void frmTaskDetail::ShowTaskTime(const QString& time)
{
    const QString timeType = cboTimeType->currentText();
    if (timeType == TaskText::interval()) {
        ShowInterval(time);
    } else if (timeType == TaskText::timePoints()) {
        // As stored: the time dialog keeps new lists in order.
        lstTimes->addItems(TaskTime::SplitTimePoints(time));
        if (lstTimes->count() > 0)
            lstTimes->setCurrentRow(0);
    } else if (timeType == TaskText::startExit()) {
        const TaskTime::StartExit marks = TaskTime::ParseStartExit(time);
        chkStartBackup->setChecked(marks.onStart);
        chkExitBackup->setChecked(marks.onExit);
    }
}

void frmTaskDetail::ShowInterval(const QString& time)
{
    // An interval too long to run still shows in its unit, so saving it unchanged is
    // refused instead of cut to the box's length. No number, and one below a whole
    // second ("0.4", "-5"), shows as stored: nothing is lost unseen, and saving it
    // unchanged is refused rather than turned into a count that looks right.
    const auto show = [this](const QString& count, const QString& unit) {
        // Cut to the box's length, a stored count would save as another one unnoticed.
        if (count.size() > txtTimeSeparator->maxLength())
            txtTimeSeparator->setMaxLength(int(count.size()));
        txtTimeSeparator->setText(count);
        cboSeparatorTpype->setCurrentText(unit);
    };
    const std::optional<qint64> seconds = TaskTime::StoredSeconds(time);
    if (!seconds || *seconds < 1) {
        show(time, IntervalUnits::seconds());
        return;
    }
    const TaskTime::IntervalCount every = TaskTime::SplitInterval(*seconds);
    show(QString::number(every.count), IntervalUnits::textOf(every.unit));
}

bool frmTaskDetail::CheckCanSave()
{
    const auto refuse = [this](const QString& message, QLineEdit* focus) {
        MessageBox::information(this, message);
        if (focus)
            SelectAllText(focus);
        return false;
    };

    const QString name = txtTaskName->text();
    if (name.trimmed().isEmpty())
        return refuse(QStringLiteral("任务名称不能为空！"), txtTaskName);
    // The name becomes the task's folder under the save path.
    if (!IsValidFolderName(name))
        return refuse(QStringLiteral("任务名称不能包含下列字符：/ \\ : * ? \" < > |，"
                                     "也不能是“.”或“..”！"),
                      txtTaskName);
    if (txtTarget->text().isEmpty())
        return refuse(QStringLiteral("请先选择备份目标！"), txtTarget);
    if (!saveDays())
        return refuse(QStringLiteral("请正确填写保存周期！"), txtSaveDays);

    const QString timeType = cboTimeType->currentText();
    if (timeType == TaskText::interval()) {
        if (const QString refusal = intervalRefusal(); !refusal.isEmpty())
            return refuse(refusal, txtTimeSeparator);
    }
    if (timeType == TaskText::timePoints() && lstTimes->count() == 0)
        return refuse(QStringLiteral("请先添加备份时间！"), nullptr);
    if (timeType == TaskText::startExit() && !chkStartBackup->isChecked() &&
        !chkExitBackup->isChecked())
        return refuse(QStringLiteral("请正确设置备份时间！"), nullptr);

    // Judged as it will be saved.
    const QString savePath = ModFunction::PathTrimBackslash(txtSavePath->text());
    switch (CheckSavePath(savePath)) {
    case SavePathState::Empty:
    case SavePathState::Relative:
        return refuse(QStringLiteral("请填写完整的保存位置（以 / 开头）！"), txtSavePath);
    case SavePathState::NotFolder:
        return refuse(QStringLiteral("备份位置“%1”不是文件夹，请另选保存位置！").arg(savePath),
                      txtSavePath);
    case SavePathState::Missing: // offered to be made when saving
    case SavePathState::Usable:
        break;
    }
    if (const QString overlap = TaskFolderOverlap(savePath, name, txtTarget->text());
        !overlap.isEmpty())
        return refuse(overlap + QStringLiteral("，请另选保存位置或任务名称！"), txtSavePath);

    // Two tasks in one folder would prune, overwrite and restore each other's backups.
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok()) {
        MessageBox::error(this, tasks.error);
        return false;
    }
    const QString folder = TaskFolder(savePath, name);
    if (const std::optional<TaskFolderOwner> other =
            TaskFolderSharedWith(folder, IsNew ? 0 : EditTaskID, TaskFolderOwners(tasks.value)))
        return refuse(SharedTaskFolderText(folder, other->taskName) +
                          QStringLiteral("，请另选保存位置或任务名称！"),
                      txtSavePath);
    return true;
}

std::optional<int> frmTaskDetail::saveDays() const
{
    const std::optional<double> days = ParseNumber(txtSaveDays->text());
    if (!days || *days < 0)
        return std::nullopt;
    // The column holds whole days.
    const double rounded = std::nearbyint(*days);
    if (rounded > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(rounded);
}

QString frmTaskDetail::intervalRefusal() const
{
    const QString tooShort = QStringLiteral("请正确填写时间间隔(最小为1)！");
    const std::optional<double> count = ParseNumber(txtTimeSeparator->text());
    if (!count || *count <= 0)
        return tooShort;
    // Counted in the chosen unit, so the message names a count the box takes.
    const TaskTime::IntervalUnit unit = IntervalUnits::unitOf(cboSeparatorTpype->currentText());
    const qint64 most = TaskTime::MaxCount(unit);
    if (*count > double(most))
        return QStringLiteral("时间间隔不能超过%1！").arg(TaskTime::CountText({most, unit}));
    // Read back as the scheduler and the list will read it: less than a whole second
    // would run the task every tick.
    const std::optional<int> seconds = TaskTime::IntervalSeconds(IntervalTime());
    if (!seconds || *seconds < 1)
        return tooShort;
    return {};
}

void frmTaskDetail::cboType_Click()
{
    const QString type = cboType->currentText();
    if (type == OldTargetType)
        return;
    if (type == TaskText::sqlServer()) {
        MessageBox::information(this, QStringLiteral("本版本暂不提功备份SQLSERVER数据库的功能！"));
        cboType->setCurrentIndex(cboType->findText(OldTargetType));
        return;
    }
    OldTargetType = type;
    txtTarget->clear();
}

void frmTaskDetail::cboTimeType_Click()
{
    const QString timeType = cboTimeType->currentText();
    if (timeType == OldTimeType)
        return;
    OldTimeType = timeType;
    ShowTimeFrame();
}

void frmTaskDetail::ShowTimeFrame()
{
    // The other types' controls keep their contents; only the chosen type is saved.
    const QString timeType = cboTimeType->currentText();
    QFrame* shown = nullptr;
    if (timeType == TaskText::interval()) {
        shown = fraSeparator;
        if (cboSeparatorTpype->currentIndex() < 0)
            cboSeparatorTpype->setCurrentIndex(0);
    } else if (timeType == TaskText::timePoints()) {
        shown = fraTimes;
        if (lstTimes->count() > 0)
            lstTimes->setCurrentRow(0);
    } else if (timeType == TaskText::startExit()) {
        shown = fraRunExit;
    } else {
        return;
    }
    for (QFrame* frame : {fraSeparator, fraTimes, fraRunExit})
        frame->setVisible(frame == shown);
    shown->move(cboTimeType->x(),
                cboTimeType->y() + cboTimeType->height() - Twips::px(FrameOverlap));
}

void frmTaskDetail::btnSelectTarget_Click()
{
    const QString type = cboType->currentText();
    if (type == TaskText::file()) {
        // A cancelled picker gives back the text it was handed.
        txtTarget->setText(BrowseForFile(this, txtTarget->text(), QStringLiteral("所有文件(*.*)"),
                                         QStringLiteral("打开文件")));
    } else if (type == TaskText::folder()) {
        BrowseForFolderInto(this, txtTarget);
    }
}

void frmTaskDetail::btnSavePath_Click()
{
    BrowseForFolderInto(this, txtSavePath);
}

void frmTaskDetail::btnAddTime_Click()
{
    frmTime time(this);
    time.myLoad(lstTimes);
    time.exec();
}

void frmTaskDetail::btnDelTime_Click()
{
    const QListWidgetItem* current = lstTimes->currentItem();
    if (!current || !current->isSelected())
        return;
    int index = lstTimes->currentRow();
    delete lstTimes->takeItem(index);
    if (index == lstTimes->count())
        index = lstTimes->count() - 1;
    if (index >= 0)
        lstTimes->setCurrentRow(index);
}

void frmTaskDetail::btnOK_Click()
{
    if (!CheckCanSave())
        return;
    TrimPaths();
    // Runs never make the save path (an absent drive would fill the system disk), so it
    // is made here, when the user asks for it.
    const QString savePath = txtSavePath->text();
    const bool createSavePath = CheckSavePath(savePath) == SavePathState::Missing;
    if (createSavePath &&
        !MessageBox::question(this, QStringLiteral("备份位置“%1”不存在，是否创建？").arg(savePath),
                              QStringLiteral("提示")))
        return;
    if (!OperationPasswordIsEmpty() &&
        !ConfirmOperation(this, QStringLiteral("您将要保存该备份任务，请确定？"),
                          QStringLiteral("保存提示")))
        return;
    if (createSavePath) {
        if (const Status made = CreateSavePath(savePath); !made.ok()) {
            MessageBox::error(this, made.error);
            return;
        }
    }
    if (!SaveTask())
        return;
    Q_EMIT taskSaved();
    accept();
}

void frmTaskDetail::TrimPaths()
{
    // A file target is kept exactly as chosen.
    if (cboType->currentText() == TaskText::folder())
        txtTarget->setText(ModFunction::PathTrimBackslash(txtTarget->text()));
    txtSavePath->setText(ModFunction::PathTrimBackslash(txtSavePath->text()));
}

bool frmTaskDetail::SaveTask()
{
    const TaskRecord task = recordFromControls();
    const QString error = IsNew ? ModDB::InsertTask(task).error : ModDB::UpdateTask(task).error;
    if (!error.isEmpty()) {
        MessageBox::error(this, error);
        return false;
    }
    return true;
}

TaskRecord frmTaskDetail::recordFromControls() const
{
    TaskRecord task;
    task.Task_Id = IsNew ? 0 : EditTaskID;
    task.Task_Name = txtTaskName->text();
    task.Task_TargetType = cboType->currentText();
    task.Task_Target = txtTarget->text();
    task.Task_CanRAR = chkCanRAR->isChecked();
    task.Task_CanRun = chkCanUse->isChecked();
    task.Task_SavePath = txtSavePath->text();
    task.Task_TimeType = cboTimeType->currentText();
    task.Task_Time = GetTaskTime();
    task.Task_SaveDays = saveDays();
    task.Task_OverrideIntraDay = chkOverride->isChecked();
    task.Task_Offsite = chkOffsite->isChecked();
    task.Task_Exclude = txtExclude->toPlainText();
    return task;
}

QString frmTaskDetail::GetTaskTime() const
{
    const QString timeType = cboTimeType->currentText();
    if (timeType == TaskText::interval())
        return IntervalTime();
    if (timeType == TaskText::timePoints()) {
        QStringList times;
        for (int row = 0; row < lstTimes->count(); ++row)
            times << lstTimes->item(row)->text();
        return TaskTime::JoinTimePoints(times);
    }
    if (timeType == TaskText::startExit())
        return TaskTime::StartExitTime({chkStartBackup->isChecked(), chkExitBackup->isChecked()});
    return {};
}

QString frmTaskDetail::IntervalTime() const
{
    const TaskTime::IntervalUnit unit = IntervalUnits::unitOf(cboSeparatorTpype->currentText());
    // Seconds are stored as typed; every reader of the interval skips the blanks.
    if (unit == TaskTime::IntervalUnit::Seconds)
        return txtTimeSeparator->text();
    const double count = ParseNumber(txtTimeSeparator->text()).value_or(0);
    return TaskTime::SecondsText(count * TaskTime::UnitSeconds(unit));
}
