/*
 * Opens each of the program's windows as first shown, under a set application font, and checks its
 * layout by what it paints. layoutFaults visits the window and every widget in it that is shown
 * and not a separate window. It renders each visible child into a transparent image to find the
 * pixels it paints (ink), then reports children whose ink leaves their parent, sibling pairs whose
 * ink overlaps, and captions that clippedCaption finds cut. Each fault passes through
 * intendedBreak, which drops those listed in IntendedBreaks. open builds each window with the data
 * it needs, from a fresh temporary database, runner and worker.
 */
#include "app/frm_main.h"
#include "dialog_answers.h"
#include "dialogs/exit_wait_dialog.h"
#include "dialogs/frm_about.h"
#include "dialogs/frm_change_pwd.h"
#include "dialogs/frm_que.h"
#include "dialogs/frm_restore.h"
#include "dialogs/frm_setting.h"
#include "dialogs/frm_task_detail.h"
#include "dialogs/frm_time.h"
#include "dialogs/restore_progress.h"
#include "engine/backup_task.h"
#include "engine/backup_worker.h"
#include "engine/task_texts.h"
#include "find_child.h"
#include "recording_runner.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <optional>

namespace {

// A rule a window breaks. Without a second widget, the first reaches outside
// its parent; with one, the two overlap (in either order).
struct Exception
{
    // Matched against the window's object name. The other fields are matched against widget object
    // names.
    const char* window;
    const char* widget;
    // nullptr makes this a rule about reaching outside the parent rather than about overlap.
    const char* other;
    // Read only by people; no code uses it.
    const char* why;
};

// Broken on purpose by the design.
const Exception IntendedBreaks[] = {
    {"frmAbout", "Image1", nullptr, "the main window's banner, its right part cut off"},
    {"frmRestore", "Image1", nullptr, "the main window's banner, its right part cut off"},
    {"frmTaskDetail", "imgBanner", nullptr, "the main window's banner, its right part cut off"},
    {"frmMain", "FraBack", nullptr,
     "the viewport is 15 twips wider than the window; the scroll bar's outer edge is cut"},
    {"frmMain", "FraTask", nullptr, "the content frame scrolls inside the viewport"},
    {"frmMain", "FraTask", "VSC", "the scroll bar lies in front of the content frame"},
};

// True when some rule for this window names these widgets, in either order.
bool intendedBreak(const QWidget& window, const QWidget* widget, const QWidget* other)
{
    // A missing widget matches only a rule field that is also nullptr, so an outside-parent rule
    // never excuses an overlap.
    const auto named = [](const QWidget* w, const char* name) {
        return w ? w->objectName() == QLatin1String(name) : name == nullptr;
    };
    for (const Exception& rule : IntendedBreaks) {
        if (window.objectName() != QLatin1String(rule.window))
            continue;
        // Overlaps are reported with the earlier child first. A rule written as (FraTask, VSC)
        // therefore also matches a fault reported as (VSC, FraTask).
        if ((named(widget, rule.widget) && named(other, rule.other)) ||
            (other && named(other, rule.widget) && named(widget, rule.other)))
            return true;
    }
    return false;
}

// Falls back to the class name for unnamed widgets. The geometry is in the parent's coordinates.
QString describe(const QWidget* widget)
{
    const QRect r = widget->geometry();
    return QStringLiteral("%1 (%2, %3, %4 × %5)")
        .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// The width a caption needs. A push button's size hint has a floor of the
// style's own that says nothing about its caption, so its need is its text and
// the style's margins.
int captionNeed(const QWidget* widget)
{
    // Widgets other than push buttons are judged by the width of their size hint.
    const auto* button = qobject_cast<const QPushButton*>(widget);
    if (!button)
        return widget->sizeHint().width();
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle* style = button->style();
    // One button margin, plus the frame width on both sides.
    int margins = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                  2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    // An auto-default button reserves room for the default indicator on both sides.
    if (button->autoDefault())
        margins += 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, button);
    // TextShowMnemonic measures the text as drawn, with the shortcut marker removed.
    return button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() + margins;
}

// Whether a caption's text is cut: a label or button narrower than its need, or a
// wrapping label whose lines need more height than it has.
std::optional<QString> clippedCaption(const QWidget* widget)
{
    // A label without text has nothing to cut.
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (label && label->text().isEmpty())
        return std::nullopt;
    if (label && label->wordWrap()) {
        // A wrapping label is judged by height: the height its lines need at its current width.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height())
            return QStringLiteral("%1 needs %2 pixels of height for its lines")
                .arg(describe(widget))
                .arg(needed);
        return std::nullopt;
    }
    // Only labels and buttons have a caption to check.
    if (!label && !qobject_cast<const QAbstractButton*>(widget))
        return std::nullopt;
    const int needed = captionNeed(widget);
    // For example, a button 80 pixels wide whose caption needs 86 is reported.
    if (needed > widget->width())
        return QStringLiteral("%1 needs %2 pixels of width for its caption")
            .arg(describe(widget))
            .arg(needed);
    return std::nullopt;
}

// What a widget paints, children included, in its parent's coordinates. A label
// paints only its text, so two labels may share part of their boxes as long
// as their letters stay apart.
QRect ink(const QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // Transparent fill, so every pixel the widget leaves untouched keeps an alpha of 0.
    image.fill(Qt::transparent);
    const_cast<QWidget*>(widget)->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect painted;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The union of every pixel with any alpha. Pixels at (2, 3) and (10, 7) give the
            // rectangle (2, 3, 9 × 5).
            if (qAlpha(line[x]) != 0)
                painted |= QRect(x, y, 1, 1);
        }
    }
    // Moved into the parent's coordinates, where the sibling and inside checks are made.
    return painted.translated(widget->pos());
}

QString describe(const QWidget* widget, const QRect& painted)
{
    return QStringLiteral("%1 painting (%2, %3, %4 × %5)")
        .arg(describe(widget))
        .arg(painted.x())
        .arg(painted.y())
        .arg(painted.width())
        .arg(painted.height());
}

// Every rule the window breaks other than on purpose.
QStringList layoutFaults(const QWidget& window)
{
    QStringList faults;
    const auto add = [&](const QWidget* widget, const QWidget* other, const QString& text) {
        if (!intendedBreak(window, widget, other))
            faults << text;
    };
    // The window itself and every descendant; each one serves as a parent whose direct children
    // are compared.
    QList<QWidget*> parents{const_cast<QWidget*>(&window)};
    parents += window.findChildren<QWidget*>();
    for (const QWidget* parent : parents) {
        // Separate windows and hidden branches are skipped. Their children are not on screen with
        // this window.
        if (parent != &window && (parent->isWindow() || !parent->isVisibleTo(&window)))
            continue;
        QList<const QWidget*> children;
        QList<QRect> painted;
        for (const QObject* object : parent->children()) {
            const auto* widget = qobject_cast<const QWidget*>(object);
            if (widget && !widget->isWindow() && widget->isVisibleTo(&window)) {
                children << widget;
                // painted stays index-aligned with children.
                painted << ink(widget);
            }
        }
        const QRect inside(QPoint(0, 0), parent->size());
        for (qsizetype i = 0; i < children.size(); ++i) {
            const QWidget* widget = children[i];
            // A child that paints nothing can neither leave its parent nor overlap a sibling.
            if (painted[i].isEmpty())
                continue;
            if (!inside.contains(painted[i]))
                add(widget, nullptr,
                    QStringLiteral("%1 reaches outside %2")
                        .arg(describe(widget, painted[i]), describe(parent)));
            // Starting at i + 1 compares each sibling pair once.
            for (qsizetype j = i + 1; j < children.size(); ++j) {
                if (painted[i].intersects(painted[j]))
                    add(widget, children[j],
                        QStringLiteral("%1 overlaps %2")
                            .arg(describe(widget, painted[i]), describe(children[j], painted[j])));
            }
            if (const std::optional<QString> clipped = clippedCaption(widget))
                add(widget, nullptr, *clipped);
        }
    }
    return faults;
}

TaskRecord storedTask(const QString& name, const QString& timeType, const QString& time)
{
    // Paths that are only shown, never opened; the time fields come from the caller.
    TaskRecord row;
    row.Task_Name = name;
    row.Task_TargetType = TaskText::folder();
    row.Task_Target = QStringLiteral("/home/用户/文档/") + name;
    row.Task_CanRun = true;
    row.Task_SavePath = QStringLiteral("/home/用户/备份");
    row.Task_TimeType = timeType;
    row.Task_Time = time;
    row.Task_SaveDays = 10;
    return row;
}

} // namespace

// Every window as the user first sees it, under the program's own CJK font:
// each widget inside its parent, no two siblings over each other and no
// caption cut short, except where the design means it (IntendedBreaks).
class TestWindowLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void nothingClippedOrCovered_data();
    void nothingClippedOrCovered();

private:
    std::unique_ptr<QWidget> open(const QString& window);

    // Remade for each window by init. cleanup drops the task before the worker, then the answers
    // and the database.
    std::optional<TempDatabase> m_db;
    std::optional<DialogAnswers> m_answers;
    std::unique_ptr<ManualClock> m_clock;
    // A plain member that lives for the whole test case, so m_task can refer to it.
    RecordingRunner m_runner;
    std::unique_ptr<BackupWorker> m_worker;
    std::unique_ptr<clsTask> m_task;
};

void TestWindowLayout::initTestCase()
{
    // A window that doesn't choose the program's font gets the desktop's: measure
    // it under a common desktop font, larger than ours.
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 11));
}

void TestWindowLayout::init()
{
    m_db.emplace();
    m_answers.emplace();
    // A fixed time, so that any time a window shows is the same on every run.
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    m_worker = std::make_unique<BackupWorker>();
}

void TestWindowLayout::cleanup()
{
    m_task.reset();
    m_worker.reset();
    m_answers.reset();
    m_db.reset();
}

std::unique_ptr<QWidget> TestWindowLayout::open(const QString& window)
{
    // Seven tasks in all: six on an interval and one on start/exit. The first two get a success
    // and a failure in the run log, so their rows show a last result.
    if (window == u"frmMain") {
        // Enough rows for the scroll bar.
        const QStringList names = {QStringLiteral("文档"),       QStringLiteral("照片"),
                                   QStringLiteral("财务报表"),   QStringLiteral("邮件"),
                                   QStringLiteral("项目源代码"), QStringLiteral("数据库")};
        QList<int> ids;
        for (const QString& name : names)
            ids << ModDB::InsertTask(storedTask(name, TaskText::interval(), QStringLiteral("5400")))
                       .value;
        // Rows with a last result show it beside their links.
        RunLogRecord done;
        done.taskId = ids[0];
        done.started = m_clock->now();
        done.success = true;
        ModDB::AppendRunLog(done);
        RunLogRecord failed = done;
        failed.taskId = ids[1];
        failed.success = false;
        failed.reason =
            QStringLiteral("要备份的“/home/用户/文档/照片”不存在，请检查备份目标的路径");
        ModDB::AppendRunLog(failed);
        ModDB::InsertTask(
            storedTask(QStringLiteral("开机"), TaskText::startExit(), QStringLiteral("开,关")));
        return std::make_unique<frmMain>(*m_clock);
    }
    // The text after the space picks the time type. For example, "frmTaskDetail 时间点" sets
    // cboTimeType to 时间点 after myAdd has prepared the form.
    if (window.startsWith(u"frmTaskDetail")) {
        auto editor = std::make_unique<frmTaskDetail>();
        editor->myAdd();
        child<QComboBox>(editor.get(), "cboTimeType")->setCurrentText(window.section(u' ', 1));
        return editor;
    }
    if (window == u"frmTime")
        return std::make_unique<frmTime>();
    if (window == u"frmRestore") {
        // Kept in a member because the restore window is loaded from it. The window is destroyed
        // at the end of the test, before cleanup drops the task.
        m_task = std::make_unique<clsTask>(*m_clock, m_runner);
        m_task->setTask_Name(QStringLiteral("项目源代码"));
        m_task->setTask_TargetType(TaskText::folder());
        m_task->setTask_Target(QStringLiteral("/home/用户/文档/项目源代码"));
        m_task->setTask_CanRAR(true);
        m_task->setTask_SavePath(QStringLiteral("/home/用户/备份"));
        auto restore = std::make_unique<frmRestore>(*m_worker);
        restore->myLoad(*m_task);
        return restore;
    }
    if (window == u"frmSetting")
        return std::make_unique<frmSetting>();
    if (window == u"frmAbout")
        return std::make_unique<frmAbout>();
    if (window == u"frmQue") {
        auto confirm = std::make_unique<frmQue>();
        confirm->setWindowTitle(QStringLiteral("恢复提示"));
        confirm->myLoad(QStringLiteral("您将要恢复本任务，恢复后将会替换现有数据。请确定？"));
        return confirm;
    }
    if (window == u"frmChangePWD")
        return std::make_unique<frmChangePWD>();
    if (window == u"frmExitWait")
        return std::make_unique<ExitWaitDialog>(nullptr);
    if (window == u"frmRestoreProgress") {
        auto progress = std::make_unique<RestoreProgress>(*m_worker, nullptr);
        progress->setText(QStringLiteral("正在等待当前的备份完成…"));
        return progress;
    }
    // qFatal stops the run for a name no branch knows.
    qFatal("no window %s", qPrintable(window));
}

void TestWindowLayout::nothingClippedOrCovered_data()
{
    QTest::addColumn<QString>("window");
    // One data row per window. The task editor appears once for each time type.
    for (const char* window :
         {"frmMain", "frmTaskDetail 时间间隔", "frmTaskDetail 时间点", "frmTaskDetail 开关系统",
          "frmTime", "frmRestore", "frmSetting", "frmAbout", "frmQue", "frmChangePWD",
          "frmExitWait", "frmRestoreProgress"})
        QTest::newRow(window) << QString::fromUtf8(window);
}

void TestWindowLayout::nothingClippedOrCovered()
{
    QFETCH(QString, window);
    const std::unique_ptr<QWidget> shown = open(window);
    shown->show();
    // Waits until the window is exposed, so the layout is settled before anything is rendered.
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));

    const QStringList faults = layoutFaults(*shown);
    // Every fault is joined into the failure message, not only the first.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

QTEST_MAIN(TestWindowLayout)
#include "tst_window_layout.moc"
