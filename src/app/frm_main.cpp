/*
 * Builds the main window: a fixed white area with a banner, a scrolling task list and the 系统 menu,
 * and links it to the backup service. FillTaskList reads the tasks into m_tasks as plain values
 * and hands the full records to the service. ResizeTaskFrame sizes the content and the scroll bar,
 * and showRows maps the rows in view onto a small pool of reused row widgets. Progress, results
 * and checks from the worker and service update m_statuses, which is keyed by task id, so a row
 * that scrolls into view later still shows its current state. Failures and checks are passed on as
 * signals for the tray, and Unload runs the exit tasks only once.
 */
#include "app/frm_main.h"

#include "dialogs/frm_about.h"
#include "dialogs/frm_change_pwd.h"
#include "dialogs/frm_que.h"
#include "dialogs/frm_restore.h"
#include "dialogs/frm_setting.h"
#include "dialogs/frm_task_detail.h"
#include "engine/check_all.h"
#include "engine/operation_password.h"
#include "engine/task_time.h"
#include "platform/repository_password.h"
#include "platform/restic.h"
#include "store/task_store.h"
#include "ui/artwork.h"
#include "ui/form_builder.h"
#include "ui/link_label.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"

#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Design geometry, in twips.
constexpr int WindowWidth = 10200;
constexpr int ViewportTop = 1440;
constexpr int ViewportWidth = 10215;
constexpr int ViewportHeight = 5450;
constexpr int ScrollBarLeft = 9960;
constexpr int ScrollBarWidth = 255;
// Worked: VisibleRows = (5450 + 1319) / 1320 = 5, so myRefresh never builds more than 6 pooled
// rows.
constexpr int TemplateLineY = frmMain::RowPitchTwips;
// The rows of one screen, a part row counted; a scrolled list shows parts of
// one more.
constexpr int VisibleRows = (ViewportHeight + TemplateLineY - 1) / TemplateLineY;
// The scroll bar's range while every value step moves at most one row.
constexpr int DesignScrollMax = 99;
// One notch of a mouse wheel.
constexpr int WheelNotch = 120;

// Text colour of the transient statuses: backup progress, off-site progress and checking.
const QString Grey = QStringLiteral("rgb(128,128,128)");

} // namespace

// m_checkAll uses m_service's worker; this works because m_service is declared, and so
// initialised, before m_checkAll.
frmMain::frmMain(const Clock& clock, QWidget* parent)
    : QMainWindow(parent), m_service(new BackupService(clock, this)), Timer1(new QTimer(this)),
      m_checkAll(new CheckAllBackups(m_service->worker(), clock, this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Varnik备份器(V1.1)"));
    // Set before Timer1 starts, so no scheduled backup can run without it.
    m_service->worker().setOffsitePasswordSource(RepositoryPassword);
    buildWindow();
    buildMenus();
    // A fixed single border with a minimise box and no maximise box: the window
    // manager is told both through the flags and through equal minimum and maximum sizes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // central has a fixed size, so this keeps the whole window at that size and the user can't
    // resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Queued, so the row updates run from the event loop and not inside the worker's emitting
    // call.
    connect(&m_service->worker(), &BackupWorker::backupProgress, this, &frmMain::onProgress,
            Qt::QueuedConnection);
    connect(
        &m_service->worker(), &BackupWorker::offsiteProgress, this,
        [this](int taskId, int percent) {
            setRunning(taskId, {QStringLiteral("异地 %1%").arg(percent), Grey, {}});
        },
        Qt::QueuedConnection);
    connect(m_service, &BackupService::backupFinished, this, &frmMain::onFinished,
            Qt::QueuedConnection);
    // A direct connection: the row and the backupChecked signal follow each finished check at
    // once.
    connect(&m_service->worker().checks(), &CheckRecorder::checked, this, &frmMain::onChecked);
    connect(m_checkAll, &CheckAllBackups::progress, this, [this](int taskId, int done, int total) {
        setRunning(taskId, {QStringLiteral("正在校验备份… %1/%2").arg(done).arg(total), Grey, {}});
    });
    connect(m_checkAll, &CheckAllBackups::taskDone, this, [this](int taskId) {
        m_statuses.stopRunning(taskId);
        if (TaskRow* row = rowOf(taskId))
            row->setStatus(statusOf(taskId));
    });
    connect(m_checkAll, &CheckAllBackups::finished, this,
            [this](const QString& summary, bool damageFound) {
                // Found damage is shown as an error, and a clean round as information.
                if (damageFound)
                    MessageBox::error(this, summary);
                else
                    MessageBox::information(this, summary);
            });
    // Dialogs live on the stack and run modally; the tray finds an open one through the active
    // modal widget and raises it.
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
    // A failed password load is reported, but the list still loads.
    if (const Status loaded = LoadOperationPWD(); !loaded.ok())
        MessageBox::error(this, loaded.error);
    // FillTaskList, reached through myRefresh, loads the service's array, so MarkStartTasks works
    // on the current tasks.
    myRefresh();
    m_service->MarkStartTasks();

    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Each tick drives the service's schedule, once a second.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, m_service, &BackupService::tick);
    // A task turning overdue, or another day of it, shows in its row at once.
    connect(m_service, &BackupService::overdueTold, this, &frmMain::refreshStatuses);
    // Started last, so the first tick sees the loaded tasks and the marked start triggers.
    Timer1->start();
}

void frmMain::buildWindow()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    PaintWhite(central);
    // Height is ViewportTop + ViewportHeight = 6890 twips, the heading area plus the list
    // viewport.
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
    // FraBack is the viewport: FraTask moves inside it and is clipped to it.
    FraBack->setGeometry(Twips::rect(0, ViewportTop, ViewportWidth, ViewportHeight));

    FraTask = new QWidget(FraBack);
    FraTask->setObjectName(QStringLiteral("FraTask"));
    PaintWhite(FraTask);
    // A right click on a row offers what its four links leave out.
    FraTask->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FraTask, &QWidget::customContextMenuRequested, this, &frmMain::showRowMenu);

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
    // Placeholder values; ResizeTaskFrame sets the real range and page step on every refresh.
    VSC->setRange(0, 99);
    VSC->setPageStep(10);
    // Dragging the thumb scrolls once it is released.
    VSC->setTracking(false);
    connect(VSC, &QScrollBar::valueChanged, this, &frmMain::scrollTo);
    // Kept above FraTask, its sibling in FraBack, which would otherwise cover it.
    VSC->raise();

    // The wheel over a row or the bar moves the list by rows.
    FraBack->installEventFilter(this);
    // Wheel events reach eventFilter; FraTask's rows are inside FraBack, so a wheel turned over a
    // row is caught through FraBack.
    VSC->installEventFilter(this);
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
    connect(addItem(mnuSystem, "mnuVerifyAll", QStringLiteral("校验全部备份")), &QAction::triggered,
            this, [this] {
                // Read-only: no password is asked.
                if (const QString refused = m_checkAll->start(); !refused.isEmpty())
                    MessageBox::information(this, refused);
            });
    connect(addItem(mnuSystem, "mnuExit", QStringLiteral("退出")), &QAction::triggered, this,
            &frmMain::exitRequested);
    QAction* mnuAbout = menuBar()->addAction(QStringLiteral("关于"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuAbout, &QAction::triggered, this, &frmMain::aboutRequested);
}

// Order matters: the frame and bar need the new task count, and the pool must be resized before
// showRows fills it. The pool holds min(tasks, 6) rows, e.g. 3 rows for 3 tasks and 6 for 20.
void frmMain::myRefresh()
{
    FillTaskList();
    ResizeTaskFrame();
    resizePool(std::min<int>(static_cast<int>(m_tasks.size()), VisibleRows + 1));
    showRows();
}

void frmMain::FillTaskList()
{
    m_tasks.clear();
    // On a read failure m_tasks is left empty and the service keeps its previous array.
    const Result<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok()) {
        MessageBox::error(this, tasks.error);
        return;
    }
    // Every backup made while the window lives reaches it through onFinished, so
    // the run log is read only until that has worked once.
    m_statuses.readLastResults();
    m_statuses.readDamage();
    // restic is looked for once, when a task first wants it.
    if (!m_offsiteLooked && std::any_of(tasks.value.cbegin(), tasks.value.cend(),
                                        [](const TaskRecord& task) { return task.Task_Offsite; })) {
        m_offsiteLooked = true;
        // An empty result means restic can be used; otherwise the text is added to the status of
        // each off-site task.
        m_offsiteProblem = Restic::Unusable();
    }

    m_tasks.reserve(static_cast<size_t>(tasks.value.size()));
    for (const TaskRecord& task : tasks.value)
        m_tasks.push_back({task.Task_Id, task.Task_CanRun, task.Task_Name, task.Task_Target,
                           TaskTime::DisplayText(task.Task_TimeType, task.Task_Time)});
    // The service gets the full records, while the list keeps only what a row displays.
    m_service->loadTasks(tasks.value);
}

// Worked: with 3 tasks, needed = 3*1320 + 150 = 4110 ≤ 5450, so the bar is hidden. With 5 tasks,
// needed = 6750, rowSteps = 1, and the page step is 5450/6750*100 = 80. With 200 tasks, rowSteps =
// 196 > 99, so the maximum becomes 196 and a page is 4 rows.
void frmMain::ResizeTaskFrame()
{
    // The template row counts, so an empty list still needs one row's height.
    const int rows = std::max<int>(1, static_cast<int>(m_tasks.size()));
    const int needed = rows * TemplateLineY + 150;
    // Blocked so resetting the value doesn't call scrollTo with the old geometry; m_contentTop is
    // reset by hand below.
    VSC->blockSignals(true);
    VSC->setValue(0);
    VSC->setRange(0, DesignScrollMax);
    if (ViewportHeight >= needed) {
        m_contentHeight = ViewportHeight;
        FraTask->setGeometry(Twips::rect(0, 0, ViewportWidth, ViewportHeight));
        VSC->hide();
    } else {
        m_contentHeight = needed;
        FraTask->setGeometry(Twips::rect(0, 0, ViewportWidth, needed));
        const int rowSteps = (needed - ViewportHeight + TemplateLineY - 1) / TemplateLineY;
        if (rowSteps <= DesignScrollMax) {
            VSC->setPageStep(static_cast<int>(static_cast<double>(ViewportHeight) / needed * 100));
        } else {
            // Too many rows for 0–99: one value per row, so an arrow moves one row
            // and a page the rows of one screen.
            VSC->setMaximum(rowSteps);
            VSC->setPageStep(ViewportHeight / TemplateLineY);
        }
        VSC->show();
        VSC->raise();
    }
    VSC->blockSignals(false);
    m_contentTop = 0;
    m_wheelAngle = 0;
}

void frmMain::scrollTo(int value)
{
    // The maximum is never below 99, so there is no division by zero. Worked: 5 tasks at value 50
    // gives fraction 0.505, so the top is -(6750-5450)*0.505 = -656 twips.
    const double fraction = static_cast<double>(value) / VSC->maximum();
    m_contentTop = -static_cast<int>((m_contentHeight - ViewportHeight) * fraction);
    FraTask->move(0, Twips::px(m_contentTop));
    showRows();
}

// Deltas are added up so that fine-grained wheels, whose events are smaller than a notch, still
// scroll; the remainder carries over. Division truncates toward zero, so -50 gives 0 notches and
// keeps -50. Worked: with 5 tasks rowValue = 1320*99/1300 ≈ 101, so one notch jumps to the end;
// with 200 tasks it is 1.
void frmMain::scrollByWheel(int angle)
{
    if (VSC->isHidden())
        return;
    m_wheelAngle += angle;
    const int notches = m_wheelAngle / WheelNotch;
    m_wheelAngle -= notches * WheelNotch;
    // A notch moves one row.
    const double rowValue =
        static_cast<double>(TemplateLineY) * VSC->maximum() / (m_contentHeight - ViewportHeight);
    VSC->setValue(VSC->value() - notches * std::max(1, qRound(rowValue)));
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && (watched == FraBack || watched == VSC)) {
        scrollByWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        // Consumed, so the wheel event goes no further.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Surplus rows are destroyed from the back. New rows get their links bound to their slot, not to a
// task.
void frmMain::resizePool(int size)
{
    while (static_cast<int>(m_pool.size()) > size) {
        m_pool.back().destroy();
        m_pool.pop_back();
    }
    while (static_cast<int>(m_pool.size()) < size) {
        const size_t slot = m_pool.size();
        TaskRow row = TaskRow::create(FraTask);
        connectLink(row.btnEdit, slot, &frmMain::editTask);
        connectLink(row.btnBackup, slot, &frmMain::backupNow);
        connectLink(row.btnRestore, slot, &frmMain::restoreTask);
        connectLink(row.btnDelete, slot, &frmMain::deleteTask);
        m_pool.push_back(row);
    }
    // The rows may show other tasks now.
    for (TaskRow& row : m_pool)
        row.index = -1;
}

// The task id is read from the slot when the click happens, so a reused row acts on the task it
// shows at that moment.
void frmMain::connectLink(LinkLabel* link, size_t slot, void (frmMain::*action)(int taskId))
{
    connect(link, &LinkLabel::clicked, this, [this, slot, action] {
        const int taskId = m_pool.at(slot).taskId;
        // Queued: a rebuild may delete the very link that was clicked.
        QMetaObject::invokeMethod(
            this, [this, action, taskId] { (this->*action)(taskId); }, Qt::QueuedConnection);
    });
}

// Worked, counted in rows: with 20 tasks and 6 slots, scrolled 2.5 rows gives first = 2, so
// indexes 2..7 land in slots 2..5, 0 and 1. The clamp to rows - slots keeps every slot filled at
// the bottom, and slots never exceed rows.
void frmMain::showRows()
{
    const int rows = static_cast<int>(m_tasks.size());
    const int slots = static_cast<int>(m_pool.size());
    if (slots == 0)
        return;
    // The first row whose rule is still in view.
    const int pitch = Twips::px(TemplateLineY);
    const int scrolled = -Twips::px(m_contentTop);
    const int first = std::clamp(scrolled > 0 ? (scrolled - 1) / pitch : 0, 0, rows - slots);
    for (int index = first; index < first + slots; ++index) {
        // A row keeps its widgets while it stays in view.
        TaskRow& row = m_pool[static_cast<size_t>(index % slots)];
        if (row.index == index)
            continue;
        const TaskRowData& task = m_tasks[static_cast<size_t>(index)];
        row.fill(index, TemplateLineY, task, statusOf(task.taskId));
    }
}

// Only filled rows count (index ≥ 0); a task that is out of view gives null.
TaskRow* frmMain::rowOf(int taskId)
{
    for (TaskRow& row : m_pool) {
        if (row.index >= 0 && row.taskId == taskId)
            return &row;
    }
    return nullptr;
}

void frmMain::refreshStatuses()
{
    for (TaskRow& row : m_pool) {
        if (row.index >= 0)
            row.setStatus(statusOf(row.taskId));
    }
}

// Worked: with an empty text and tip and a restic problem P, tip becomes P and text becomes
// "无法异地备份：" + P. A running task keeps its progress text unchanged.
RowStatus frmMain::statusOf(int taskId) const
{
    RowStatus status = m_statuses.of(taskId, m_service->overdueDays(taskId));
    // A task that is to go off-site says before its next run that it can't.
    const clsTask* task = m_service->Tasks().findById(taskId);
    if (m_offsiteProblem.isEmpty() || !task || !task->Task_Offsite() ||
        m_statuses.isRunning(taskId))
        return status;
    // An existing tip is kept, or else the text, and P is appended on a new line.
    const QString said = status.tip.isEmpty() ? status.text : status.tip;
    status.tip = said.isEmpty() ? m_offsiteProblem : said + u'\n' + m_offsiteProblem;
    if (status.text.isEmpty())
        status.text = QStringLiteral("无法异地备份：") + m_offsiteProblem;
    return status;
}

void frmMain::setRunning(int taskId, const RowStatus& status)
{
    // Kept apart from the widgets: the row may be out of view now and scroll in later.
    m_statuses.setRunning(taskId, status);
    if (TaskRow* row = rowOf(taskId))
        row->setStatus(status);
}

// backupChecked is emitted only for a task still in the list, because the tray message needs its
// name.
void frmMain::onChecked(const VerifyLogRecord& check)
{
    m_statuses.checked(check);
    if (TaskRow* row = rowOf(check.taskId))
        row->setStatus(statusOf(check.taskId));
    const auto task =
        std::find_if(m_tasks.cbegin(), m_tasks.cend(),
                     [&check](const TaskRowData& row) { return row.taskId == check.taskId; });
    if (task != m_tasks.cend())
        Q_EMIT backupChecked(task->name, check);
}

// Worked: last copy 200 MB, 150 MB done gives 75%; 250 MB done would give 125%, which is capped at
// 99. With no earlier copy, the file count is shown instead.
void frmMain::onProgress(int taskId, qint64 files, qint64 bytes)
{
    // The last good copy's size tells roughly how far this one has come.
    if (const std::optional<qint64> last = m_statuses.lastBytes(taskId)) {
        const qint64 percent = std::min<qint64>(99, bytes * 100 / *last);
        setRunning(taskId, {QStringLiteral("正在备份… %1%").arg(percent), Grey, {}});
    } else {
        setRunning(taskId, {QStringLiteral("正在备份… %1 个文件").arg(files), Grey, {}});
    }
}

// Each kind of trouble goes out on backupFailed; frmBackRun decides between an off-site warning
// and a failure notice.
void frmMain::onFinished(const BackupResult& result)
{
    m_statuses.finished(result);
    if (TaskRow* row = rowOf(result.taskId))
        row->setStatus(statusOf(result.taskId));
    if (!result.success || result.partial() || result.offsiteFailed() ||
        (result.offsite && !result.offsite->damage.isEmpty()))
        Q_EMIT backupFailed(result);
}

// taskSaved rebuilds the list while the editor is still open; if myEdit returns false, no dialog
// is shown.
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

// A task that is no longer in the service's array is ignored.
void frmMain::restoreTask(int taskId)
{
    const clsTask* task = m_service->Tasks().findById(taskId);
    if (!task)
        return;
    frmRestore dialog(m_service->worker(), this);
    dialog.myLoad(*task);
    dialog.exec();
}

// The running status is shown only if the service accepted the run.
void frmMain::backupNow(int taskId)
{
    if (!ConfirmOperation(this, QStringLiteral("您将备份本任务，请确定？"),
                          QStringLiteral("立即备份提示")))
        return;
    if (m_service->runNow(taskId))
        setRunning(taskId, {QStringLiteral("正在备份…"), Grey, {}});
}

// The name is empty when the task is not in the list. The list is rebuilt even if the delete
// failed, so it matches the store.
void frmMain::deleteTask(int taskId)
{
    const auto task =
        std::find_if(m_tasks.cbegin(), m_tasks.cend(),
                     [taskId](const TaskRowData& row) { return row.taskId == taskId; });
    const QString name = task != m_tasks.cend() ? task->name : QString();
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

// Called both from closeEvent and by frmBackRun; m_unloaded makes the second call do nothing.
void frmMain::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_service->RunExitTasks();
    Timer1->stop();
}

// Until CanClose is set, the close box only hides or minimises, so the timer and the service go on
// running.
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
