#include "app/frm_main.h"

#include "dialogs/frm_about.h"
#include "dialogs/frm_change_pwd.h"
#include "dialogs/frm_que.h"
#include "dialogs/frm_restore.h"
#include "dialogs/frm_setting.h"
#include "dialogs/frm_task_detail.h"
#include "engine/operation_password.h"
#include "engine/size_text.h"
#include "engine/task_time.h"
#include "store/task_store.h"
#include "ui/artwork.h"
#include "ui/form_builder.h"
#include "ui/link_label.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>

namespace {

// Design geometry, in twips.
constexpr int WindowWidth = 10200;
constexpr int ViewportTop = 1440;
constexpr int ViewportWidth = 10215;
constexpr int ViewportHeight = 5450;
constexpr int ScrollBarLeft = 9960;
constexpr int ScrollBarWidth = 255;
// The y of the template's separator line sets the row pitch.
constexpr int TemplateLineY = 1320;

const QString Green = QStringLiteral("rgb(0,128,0)");
// A backup that had to leave files out: made, but not complete.
const QString Amber = QStringLiteral("rgb(204,122,0)");
const QString Red = QStringLiteral("rgb(192,0,0)");
const QString Grey = QStringLiteral("rgb(128,128,128)");

} // namespace

frmMain::frmMain(const Clock& clock, QWidget* parent)
    : QMainWindow(parent), m_service(new BackupService(clock, this)), Timer1(new QTimer(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Varnik备份器(V1.1)"));
    buildWindow();
    buildMenus();

    connect(&m_service->worker(), &BackupWorker::backupProgress, this, &frmMain::onProgress,
            Qt::QueuedConnection);
    connect(m_service, &BackupService::backupFinished, this, &frmMain::onFinished,
            Qt::QueuedConnection);
    connect(this, &frmMain::settingsRequested, this, [this] {
        frmSetting dialog(this);
        dialog.exec();
    });
    connect(this, &frmMain::aboutRequested, this, [this] {
        frmAbout dialog(this);
        dialog.exec();
    });
    connect(
        m_service, &BackupService::logFailed, this,
        [this](const QString& error) {
            MessageBox::error(this, QStringLiteral("无法写入备份记录：%1").arg(error));
        },
        Qt::QueuedConnection);

    // Load: the password, the list and the array, then the start triggers.
    CanClose = false;
    if (const Status loaded = LoadOperationPWD(); !loaded.ok())
        MessageBox::error(this, loaded.error);
    myRefresh();
    m_service->MarkStartTasks();

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, m_service, &BackupService::tick);
    Timer1->start();
}

void frmMain::buildWindow()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    PaintWhite(central);
    central->setFixedSize(Twips::size(WindowWidth, ViewportTop + ViewportHeight));
    setCentralWidget(central);

    Form::banner(central, "imgBanner");

    auto* heading = new QLabel(QStringLiteral("  备份任务："), central);
    heading->setObjectName(QStringLiteral("lblHeading"));
    heading->setGeometry(Twips::rect(0, 1200, 8790, 240));
    heading->setFont(UiFonts::song(9));

    FraBack = new QFrame(central);
    FraBack->setObjectName(QStringLiteral("FraBack"));
    FraBack->setFrameShape(QFrame::NoFrame);
    FraBack->setGeometry(Twips::rect(0, ViewportTop, ViewportWidth, ViewportHeight));

    FraTask = new QWidget(FraBack);
    FraTask->setObjectName(QStringLiteral("FraTask"));
    PaintWhite(FraTask);

    auto* btnNew = new LinkLabel(QStringLiteral("新增任务"), FraTask);
    btnNew->setObjectName(QStringLiteral("btnNew"));
    btnNew->setFont(UiFonts::song(9, true));
    btnNew->setStyleSheet(QStringLiteral("color: rgb(54,160,66);"));
    btnNew->move(Twips::point(9075, 75));
    btnNew->adjustSize();
    connect(btnNew, &LinkLabel::clicked, this, &frmMain::newTask);

    auto* imgNew = new LinkLabel(QString(), FraTask);
    imgNew->setObjectName(QStringLiteral("imgNew"));
    imgNew->setGeometry(Twips::rect(8700, 0, 330, 330));
    imgNew->setPixmap(NewTaskPixmap());
    imgNew->setScaledContents(true);
    connect(imgNew, &LinkLabel::clicked, this, &frmMain::newTask);

    VSC = new QScrollBar(Qt::Vertical, FraBack);
    VSC->setObjectName(QStringLiteral("VSC"));
    VSC->setGeometry(Twips::rect(ScrollBarLeft, 0, ScrollBarWidth, ViewportHeight));
    VSC->setRange(0, 99);
    VSC->setPageStep(10);
    // Dragging the thumb scrolls once it is released.
    VSC->setTracking(false);
    connect(VSC, &QScrollBar::valueChanged, this, &frmMain::scrollTo);
    VSC->raise();
}

void frmMain::buildMenus()
{
    QMenu* mnuSystem = menuBar()->addMenu(QStringLiteral("系统"));
    mnuSystem->setObjectName(QStringLiteral("mnuSystem"));
    const auto addItem = [this](QMenu* menu, const char* name, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    connect(addItem(mnuSystem, "mnuChangePWD", QStringLiteral("修改密码")), &QAction::triggered,
            this, &frmMain::changePassword);
    connect(addItem(mnuSystem, "mnuHide", QStringLiteral("隐藏")), &QAction::triggered, this,
            &frmMain::mnuHide_Click);
    connect(addItem(mnuSystem, "mnuSetting", QStringLiteral("设置")), &QAction::triggered, this,
            &frmMain::settingsRequested);
    connect(addItem(mnuSystem, "mnuExit", QStringLiteral("退出")), &QAction::triggered, this,
            &frmMain::exitRequested);
    QAction* mnuAbout = menuBar()->addAction(QStringLiteral("关于"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuAbout, &QAction::triggered, this, &frmMain::aboutRequested);
}

void frmMain::myRefresh()
{
    for (TaskRow& row : m_rows)
        row.destroy();
    m_rows.clear();
    FillTaskList();
    ResizeTaskFrame();
}

void frmMain::FillTaskList()
{
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok()) {
        MessageBox::error(this, tasks.error);
        return;
    }
    if (const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults(); last.ok())
        m_lastResults = last.value;

    const int pitch = TemplateLineY;
    for (const TaskRecord& task : tasks.value) {
        const int index = static_cast<int>(m_rows.size());
        TaskRow row = TaskRow::create(FraTask, index, pitch);
        row.taskId = task.Task_Id;
        row.lblIndex->setText(QString::number(index + 1));
        row.lblUse->setText(task.Task_CanRun ? QStringLiteral("已启用") : QStringLiteral("未启用"));
        row.lblUse->setStyleSheet(QStringLiteral("color: %1;").arg(task.Task_CanRun ? Red : Grey));
        row.lblTaskName->setText(QStringLiteral("任务名称：") + task.Task_Name);
        row.lblBackupTarget->setText(QStringLiteral("备份目标：") + task.Task_Target);
        row.lblTime->setText(QStringLiteral("备份时间：") +
                             TaskTime::DisplayText(task.Task_TimeType, task.Task_Time));
        for (QLabel* label :
             {row.lblIndex, row.lblUse, row.lblTaskName, row.lblBackupTarget, row.lblTime})
            label->adjustSize();
        showLastResult(row);

        const int id = task.Task_Id;
        const QString name = task.Task_Name;
        // Queued: a rebuild deletes the very link that was clicked.
        connect(
            row.btnEdit, &LinkLabel::clicked, this, [this, id] { editTask(id); },
            Qt::QueuedConnection);
        connect(
            row.btnBackup, &LinkLabel::clicked, this, [this, id] { backupNow(id); },
            Qt::QueuedConnection);
        connect(
            row.btnRestore, &LinkLabel::clicked, this, [this, id] { restoreTask(id); },
            Qt::QueuedConnection);
        connect(
            row.btnDelete, &LinkLabel::clicked, this, [this, id, name] { deleteTask(id, name); },
            Qt::QueuedConnection);
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 row.lblIndex, row.lblUse, row.btnEdit, row.lblTaskName, row.lblBackupTarget,
                 row.lblTime, row.LineSeparator, row.btnBackup, row.btnRestore, row.btnDelete,
                 row.lblStatus})
            widget->show();
        m_rows.push_back(row);
    }
    m_service->Tasks().LoadTasks(tasks.value);
}

void frmMain::ResizeTaskFrame()
{
    // The template row counts, so an empty list still needs one row's height.
    const int rows = std::max<int>(1, static_cast<int>(m_rows.size()));
    const int needed = rows * TemplateLineY + 150;
    if (ViewportHeight >= needed) {
        m_contentHeight = ViewportHeight;
        FraTask->setGeometry(Twips::rect(0, 0, ViewportWidth, ViewportHeight));
        VSC->hide();
    } else {
        m_contentHeight = needed;
        FraTask->setGeometry(Twips::rect(0, 0, ViewportWidth, needed));
        VSC->blockSignals(true);
        VSC->setValue(0);
        VSC->blockSignals(false);
        VSC->setPageStep(static_cast<int>(static_cast<double>(ViewportHeight) / needed * 100));
        VSC->show();
        VSC->raise();
    }
    m_contentTop = 0;
}

void frmMain::scrollTo(int value)
{
    const double fraction = static_cast<double>(value) / VSC->maximum();
    m_contentTop = -static_cast<int>((m_contentHeight - ViewportHeight) * fraction);
    FraTask->move(0, Twips::px(m_contentTop));
}

TaskRow* frmMain::rowOf(int taskId)
{
    for (TaskRow& row : m_rows) {
        if (row.taskId == taskId)
            return &row;
    }
    return nullptr;
}

void frmMain::showLastResult(TaskRow& row)
{
    const auto found = m_lastResults.constFind(row.taskId);
    if (found == m_lastResults.cend()) {
        row.setStatus({}, Grey);
        return;
    }
    if (!found->success) {
        row.setStatus(QStringLiteral("上次备份失败：%1").arg(found->reason), Red);
        return;
    }
    const QString when = found->started.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (found->partial) {
        // The row is narrow: what went wrong first, the time in the tip.
        row.setStatus(QStringLiteral("上次备份：") + found->reason, Amber,
                      QStringLiteral("上次备份：%1 %2").arg(when, found->reason));
        return;
    }
    const QString done = QStringLiteral("上次备份：%1 成功").arg(when);
    QString tip =
        done + QStringLiteral("（%1 个文件，%2）").arg(found->files).arg(SizeText(found->bytes));
    if (!found->reason.isEmpty())
        tip += QStringLiteral("。") + found->reason;
    // Old backups left behind take room the user expects back, so that is said in
    // the row itself (first in the reason; the time moves to the tip to make
    // room). The backup is complete: still green.
    row.setStatus(found->retentionIncomplete ? QStringLiteral("上次备份成功，") + found->reason
                                             : done,
                  Green, tip);
}

void frmMain::onProgress(int taskId, qint64 files, qint64 bytes)
{
    TaskRow* row = rowOf(taskId);
    if (!row)
        return;
    // The last good copy's size tells roughly how far this one has come.
    const auto last = m_lastResults.constFind(taskId);
    if (last != m_lastResults.cend() && last->success && last->bytes > 0) {
        const qint64 percent = std::min<qint64>(99, bytes * 100 / last->bytes);
        row->setStatus(QStringLiteral("正在备份… %1%").arg(percent), Grey);
    } else {
        row->setStatus(QStringLiteral("正在备份… %1 个文件").arg(files), Grey);
    }
}

void frmMain::onFinished(const BackupResult& result)
{
    m_lastResults.insert(result.taskId, ToRunLogRecord(result));
    if (TaskRow* row = rowOf(result.taskId))
        showLastResult(*row);
    if (!result.success || result.partial())
        Q_EMIT backupFailed(result);
}

void frmMain::editTask(int taskId)
{
    frmTaskDetail editor(this);
    connect(&editor, &frmTaskDetail::taskSaved, this, &frmMain::myRefresh);
    if (editor.myEdit(taskId))
        editor.exec();
}

void frmMain::newTask()
{
    frmTaskDetail editor(this);
    connect(&editor, &frmTaskDetail::taskSaved, this, &frmMain::myRefresh);
    editor.myAdd();
    editor.exec();
}

void frmMain::restoreTask(int taskId)
{
    const clsTask* task = m_service->Tasks().findById(taskId);
    if (!task)
        return;
    frmRestore dialog(m_service->worker(), this);
    dialog.myLoad(*task);
    dialog.exec();
}

void frmMain::backupNow(int taskId)
{
    if (!ConfirmOperation(this, QStringLiteral("您将备份本任务，请确定？"),
                          QStringLiteral("立即备份提示")))
        return;
    m_service->runNow(taskId);
    if (TaskRow* row = rowOf(taskId))
        row->setStatus(QStringLiteral("正在备份…"), Grey);
}

void frmMain::deleteTask(int taskId, const QString& name)
{
    if (!ConfirmOperation(this, QStringLiteral("您将删除任务：“%1”，请确定？").arg(name),
                          QStringLiteral("删除任务提示")))
        return;
    if (const Status deleted = ModDB::DeleteTask(taskId); !deleted.ok())
        MessageBox::error(this, deleted.error);
    myRefresh();
}

void frmMain::changePassword()
{
    frmChangePWD dialog(this);
    dialog.exec();
}

void frmMain::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_service->RunExitTasks();
    Timer1->stop();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (CanClose) {
        Unload();
        event->accept();
        return;
    }
    event->ignore();
    mnuHide_Click();
}

void frmMain::mnuHide_Click()
{
    if (TrayAvailable)
        hide();
    else
        showMinimized();
}
