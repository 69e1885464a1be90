#include "dialogs/frm_task_detail.h"

#include "dialogs/frm_que.h"
#include "dialogs/frm_time.h"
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
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace {

// Design geometry, in twips.
constexpr int WindowWidth = 8010;
constexpr int WindowHeight = 6570;
constexpr int FrameOverlap = 60;

const QString Hours = QStringLiteral("时");
const QString Minutes = QStringLiteral("分");
const QString Seconds = QStringLiteral("秒");
const QString Ellipsis = QStringLiteral("…");

QLabel* addHeading(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    QLabel* label = Form::label(parent, name, text, x, y);
    label->setFont(UiFonts::song(10.5, true));
    label->adjustSize();
    return label;
}

// A drop-down list starting with nothing chosen, so choosing the first entry
// is a change like any other.
QComboBox* addList(QWidget* parent, const char* name, const QStringList& entries,
                   const QRect& geometry)
{
    auto* box = Form::named(new QComboBox(parent), name);
    box->addItems(entries);
    box->setCurrentIndex(-1);
    box->setGeometry(geometry);
    return box;
}

QFrame* addFrame(QWidget* parent, const char* name, int width, int height)
{
    auto* frame = Form::named(new QFrame(parent), name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->resize(Twips::size(width, height));
    return frame;
}

// No unit chosen counts as seconds.
TaskTime::IntervalUnit unitOf(const QString& text)
{
    if (text == Hours)
        return TaskTime::IntervalUnit::Hours;
    if (text == Minutes)
        return TaskTime::IntervalUnit::Minutes;
    return TaskTime::IntervalUnit::Seconds;
}

QString unitText(TaskTime::IntervalUnit unit)
{
    switch (unit) {
    case TaskTime::IntervalUnit::Hours:
        return Hours;
    case TaskTime::IntervalUnit::Minutes:
        return Minutes;
    case TaskTime::IntervalUnit::Seconds:
        break;
    }
    return Seconds;
}

} // namespace

frmTaskDetail::frmTaskDetail(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmTaskDetail", WindowWidth, WindowHeight);
    setWindowTitle(QStringLiteral("备份任务详细设置"));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    Form::banner(this, "imgBanner");
    buildNameRow();
    buildTargetRows();
    buildSaveRows();
    buildTimeRows();
    buildTimeFrames();
    buildButtons();

    CenterOnScreen(this, parent);
}

void frmTaskDetail::buildNameRow()
{
    Form::label(this, "lblTaskName", QStringLiteral("任务名称："), 360, 1560);
    txtTaskName = Form::lineEdit(this, "txtTaskName", Twips::rect(1320, 1463, 3375, 375), 50);
    txtTaskName->setFont(UiFonts::song(9, true));
    chkCanRAR = Form::checkBox(this, "chkCanRAR", QStringLiteral("压缩备份文件"),
                               Twips::rect(4920, 1523, 1575, 255));
    chkCanUse = Form::checkBox(this, "chkCanUse", QStringLiteral("启用"),
                               Twips::rect(6600, 1523, 1095, 255));

    auto* line = Form::named(new QFrame(this), "Line1");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setGeometry(Twips::rect(240, 1920, 7800 - 240, Twips::PerPixel));
    QPalette grey = line->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    line->setPalette(grey);
}

void frmTaskDetail::buildTargetRows()
{
    addHeading(this, "lblTarget", QStringLiteral("目标"), 360, 2040);
    cboType =
        addList(this, "cboType", {TaskText::file(), TaskText::folder(), TaskText::sqlServer()},
                Twips::rect(1320, 2040, 1815, 300));
    txtTarget = Form::lineEdit(this, "txtTarget", Twips::rect(1320, 2520, 5895, 270), 255);
    btnSelectTarget =
        Form::button(this, "btnSelectTarget", Ellipsis, Twips::rect(7320, 2520, 375, 255));

    connect(cboType, &QComboBox::currentIndexChanged, this, &frmTaskDetail::cboType_Click);
    connect(btnSelectTarget, &QPushButton::clicked, this, &frmTaskDetail::btnSelectTarget_Click);
}

void frmTaskDetail::buildSaveRows()
{
    addHeading(this, "lblSave", QStringLiteral("保存"), 360, 3000);
    Form::label(this, "lblSaveDays", QStringLiteral("保存周期："), 1320, 3000);
    txtSaveDays = Form::lineEdit(this, "txtSaveDays", Twips::rect(2175, 2955, 615, 270), 0);
    txtSaveDays->setText(QStringLiteral("10"));
    Form::label(this, "lblDays", QStringLiteral("天"), 2880, 3000);
    chkOverride = Form::checkBox(this, "chkOverride", QStringLiteral("每天只存一份(最新)"),
                                 Twips::rect(3480, 2963, 2175, 255));
    txtSavePath = Form::lineEdit(this, "txtSavePath", Twips::rect(1320, 3360, 5895, 270), 255);
    txtSavePath->setText(QDir::homePath() + QStringLiteral("/备份"));
    btnSavePath = Form::button(this, "btnSavePath", Ellipsis, Twips::rect(7320, 3360, 375, 255));

    connect(btnSavePath, &QPushButton::clicked, this, &frmTaskDetail::btnSavePath_Click);
}

void frmTaskDetail::buildTimeRows()
{
    addHeading(this, "lblTime", QStringLiteral("时间"), 360, 3960);
    cboTimeType = addList(this, "cboTimeType",
                          {TaskText::interval(), TaskText::timePoints(), TaskText::startExit()},
                          Twips::rect(1320, 3960, 1815, 300));
    connect(cboTimeType, &QComboBox::currentIndexChanged, this, &frmTaskDetail::cboTimeType_Click);
}

void frmTaskDetail::buildTimeFrames()
{
    // ShowTimeFrame puts the chosen one in place under cboTimeType.
    fraSeparator = addFrame(this, "fraSeparator", 2295, 615);
    Form::label(fraSeparator, "lblEvery", QStringLiteral("每"), 0, 240);
    txtTimeSeparator =
        Form::lineEdit(fraSeparator, "txtTimeSeparator", Twips::rect(360, 195, 735, 270), 8);
    txtTimeSeparator->setText(QStringLiteral("30"));
    cboSeparatorTpype = addList(fraSeparator, "cboSeparatorTpype", {Hours, Minutes, Seconds},
                                Twips::rect(1200, 180, 735, 300));

    fraTimes = addFrame(this, "fraTimes", 3495, 2175);
    lstTimes = Form::named(new QListWidget(fraTimes), "lstTimes");
    lstTimes->setGeometry(Twips::rect(0, 120, 2415, 2040));
    lstTimes->setSelectionMode(QAbstractItemView::SingleSelection);
    btnAddTime = Form::button(fraTimes, "btnAddTime", QStringLiteral("添加"),
                              Twips::rect(2550, 240, 735, 375));
    btnDelTime = Form::button(fraTimes, "btnDelTime", QStringLiteral("删除"),
                              Twips::rect(2550, 720, 735, 375));

    fraRunExit = addFrame(this, "fraRunExit", 3255, 1095);
    chkStartBackup = Form::checkBox(fraRunExit, "chkStartBackup", QStringLiteral("启动时备份"),
                                    Twips::rect(120, 120, 2415, 375));
    chkExitBackup = Form::checkBox(fraRunExit, "chkExitBackup", QStringLiteral("退出时备份"),
                                   Twips::rect(120, 480, 2415, 375));

    for (QFrame* frame : {fraSeparator, fraTimes, fraRunExit})
        frame->hide();

    connect(btnAddTime, &QPushButton::clicked, this, &frmTaskDetail::btnAddTime_Click);
    connect(btnDelTime, &QPushButton::clicked, this, &frmTaskDetail::btnDelTime_Click);
}

void frmTaskDetail::buildButtons()
{
    const Form::ButtonPair buttons =
        Form::okCancelButtons(this, 5520, 6600, 6120, Form::EnterKey::PressesNone);
    btnOK = buttons.ok;
    btnCancel = buttons.cancel;

    connect(btnOK, &QPushButton::clicked, this, &frmTaskDetail::btnOK_Click);
}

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
        show(time, Seconds);
        return;
    }
    const TaskTime::IntervalCount every = TaskTime::SplitInterval(*seconds);
    show(QString::number(every.count), unitText(every.unit));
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
    const TaskTime::IntervalUnit unit = unitOf(cboSeparatorTpype->currentText());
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
    const TaskTime::IntervalUnit unit = unitOf(cboSeparatorTpype->currentText());
    // Seconds are stored as typed; every reader of the interval skips the blanks.
    if (unit == TaskTime::IntervalUnit::Seconds)
        return txtTimeSeparator->text();
    const double count = ParseNumber(txtTimeSeparator->text()).value_or(0);
    return TaskTime::SecondsText(count * TaskTime::UnitSeconds(unit));
}
