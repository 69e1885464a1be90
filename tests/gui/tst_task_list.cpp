/*
 * Drives the main window's task list against a temporary database that insertTasks fills, with a
 * manual clock and dialog answers made fresh for each test in init. Row widgets are found by
 * object name and by the "index" property each one carries. rowItems sorts them into row order,
 * and rowItem picks the visible one for an index. rowsInView combines these with inView to collect
 * the rows wholly inside the viewport, and fails if any row shows another task's name or number.
 * The tests scroll with the bar's actions, the wheel and setValue, then check which row widgets
 * exist, what their links act on and what their status labels show.
 */
#include "app/frm_main.h"
#include "dialog_answers.h"
#include "engine/task_texts.h"
#include "find_child.h"
#include "store/database.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "ui/link_label.h"
#include "ui/twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <optional>

namespace {

// Height of the list's viewport, converted from twips by Twips::px. inView counts a widget as out
// of view once its bottom reaches this value.
constexpr int ViewportPx = Twips::px(5450);
// Distance from one row to the next, in pixels. A single arrow step may move the content at most
// this far.
constexpr int PitchPx = Twips::px(1320);
// Rows the viewport shows whole, and one more for a scrolled list.
constexpr int MaxRowWidgets = 5 + 1;

// insertTasks names task i with this, and rowsInView expects row i to show it, so a row showing
// any other name is acting for the wrong task.
QString nameOf(int index)
{
    return QStringLiteral("任务%1").arg(index);
}

// The row widgets of one item, in row order.
template <typename T> QList<T*> rowItems(const QWidget* window, const char* name)
{
    // findChildren also returns widgets that are not visible, in no set order. Sorting by the
    // index property puts the list in row order.
    QList<T*> items = window->findChildren<T*>(QString::fromLatin1(name));
    std::sort(items.begin(), items.end(), [](T* a, T* b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    return items;
}

template <typename T> T* rowItem(const QWidget* window, const char* name, int index)
{
    for (T* item : rowItems<T>(window, name)) {
        // Only a visible widget counts, so a hidden widget carrying the same index is skipped.
        // nullptr means the row has no shown widget.
        if (item->property("index").toInt() == index && item->isVisible())
            return item;
    }
    return nullptr;
}

// Whether a widget lies wholly inside the list's viewport.
bool inView(const QWidget* window, const QWidget* widget)
{
    const auto* viewport = child<QWidget>(window, "FraBack");
    // Mapping into the viewport's coordinates takes the content frame's scroll offset into
    // account.
    const QRect box(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    // Only the vertical extent is checked. A top of -3 means the widget is partly scrolled off, so
    // it is not in view.
    return box.top() >= 0 && box.bottom() < ViewportPx;
}

} // namespace

// The task list at sizes from empty to far beyond what the scroll bar's design
// range serves: every row can be reached, only the rows in view have widgets,
// and whatever a row shows or does belongs to the task it shows.
class TestTaskList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void everyRowReachable_data();
    void everyRowReachable();
    void linksActOnTheTaskTheyShowAfterScrolling();
    void wheelScrollsTheList_data();
    void wheelScrollsTheList();
    void progressOutOfViewShowsWhenScrolledIn();

private:
    void insertTasks(int count);
    std::unique_ptr<frmMain> makeWindow();
    // The rows shown whole, each checked against the task it must show.
    QSet<int> rowsInView(const frmMain& window);
    // Opens the row's link, which shows a modal window, and gives the text of
    // `field` in it.
    QString modalText(LinkLabel* link, const char* field);

    // Kept in optional and unique_ptr so that each test function gets a new database, clock and
    // answers from init. cleanup drops the answers before the database, and the next init replaces
    // the clock.
    std::optional<TempDatabase> m_db;
    std::unique_ptr<ManualClock> m_clock;
    std::optional<DialogAnswers> m_answers;
};

void TestTaskList::init()
{
    m_db.emplace();
    // A fixed start time, so that anything the window derives from now() is the same on every run.
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m_answers.emplace();
}

void TestTaskList::cleanup()
{
    m_answers.reset();
    m_db.reset();
}

void TestTaskList::insertTasks(int count)
{
    // All inserts share one transaction, so even 1000 tasks are written in a single commit. A
    // failing QVERIFY here returns from this helper only; the test function carries on.
    QSqlDatabase db = ModDB::GetDB().value;
    QVERIFY(db.transaction());
    for (int i = 0; i < count; ++i) {
        TaskRecord task;
        task.Task_Name = nameOf(i);
        task.Task_TargetType = TaskText::folder();
        // Each target sits under a subfolder that is never created here.
        task.Task_Target = m_db->filePath(QStringLiteral("不存在/") + nameOf(i));
        task.Task_SavePath = m_db->filePath(QStringLiteral("备份"));
        task.Task_TimeType = TaskText::interval();
        task.Task_Time = QStringLiteral("3600");
        task.Task_SaveDays = 7;
        QVERIFY(ModDB::InsertTask(task).ok());
    }
    QVERIFY(db.commit());
}

std::unique_ptr<frmMain> TestTaskList::makeWindow()
{
    // Callers insert their tasks before calling this, then compare rowCount with that number.
    auto window = std::make_unique<frmMain>(*m_clock);
    window->show();
    return window;
}

QSet<int> TestTaskList::rowsInView(const frmMain& window)
{
    QSet<int> seen;
    // A row counts only when its name label and its edit link are both visible and wholly inside
    // the viewport.
    for (QLabel* name : rowItems<QLabel>(&window, "lblTaskName")) {
        const int index = name->property("index").toInt();
        auto* edit = rowItem<LinkLabel>(&window, "btnEdit", index);
        if (!name->isVisible() || !edit || !inView(&window, name) || !inView(&window, edit))
            continue;
        // Row i must show nameOf(i) after the label's prefix and the number i+1. For example, row
        // 299 shows 任务299 and 300. Any mismatch returns an empty set, which the callers reject.
        if (name->text() != QStringLiteral("任务名称：") + nameOf(index) ||
            rowItem<QLabel>(&window, "lblIndex", index)->text() != QString::number(index + 1)) {
            qWarning("row %d shows %s", index, qPrintable(name->text()));
            return {};
        }
        seen.insert(index);
    }
    return seen;
}

QString TestTaskList::modalText(LinkLabel* link, const char* field)
{
    QString text;
    // Clicking the link runs the modal window's own event loop inside mouseClick. This 10 ms timer
    // keeps firing in that nested loop, reads the field from a QLabel or a QLineEdit, and closes
    // the modal so that mouseClick returns.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* label = modal->findChild<QLabel*>(QString::fromLatin1(field)))
                text = label->text();
            else if (auto* box = modal->findChild<QLineEdit*>(QString::fromLatin1(field)))
                text = box->text();
            modal->close();
        }
    });
    poll.start(10);
    QTest::mouseClick(link, Qt::LeftButton);
    // text stays empty if no modal appears or if the field is missing or blank. qWaitFor then
    // gives up after its default timeout, and the empty result fails the caller's comparison.
    if (!QTest::qWaitFor([&] { return !text.isEmpty(); }))
        qWarning("no window opened");
    return text;
}

void TestTaskList::everyRowReachable_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<int>("maximum"); // the scroll bar's range, 0 when it is hidden
    QTest::addColumn<int>("pageStep");

    // With no tasks the bar is hidden, and the test expects no name labels at all. In the larger
    // rows the maximum is four below the task count, with a page step of 4.
    QTest::newRow("none") << 0 << 0 << 0;
    QTest::newRow("five") << 5 << 99 << 80;
    // Today's page step would round to 0 from here on.
    QTest::newRow("413") << 413 << 409 << 4;
    QTest::newRow("1000") << 1000 << 996 << 4;
}

void TestTaskList::everyRowReachable()
{
    QFETCH(int, tasks);
    QFETCH(int, maximum);
    QFETCH(int, pageStep);

    insertTasks(tasks);
    const auto window = makeWindow();
    auto* bar = child<QScrollBar>(window.get(), "VSC");
    auto* content = child<QWidget>(window.get(), "FraTask");
    QCOMPARE(window->rowCount(), tasks);
    QCOMPARE(bar->isVisible(), maximum > 0);
    // An empty list ends here, before the bar's range is read.
    if (maximum == 0) {
        QVERIFY(rowItems<QLabel>(window.get(), "lblTaskName").isEmpty());
        return;
    }
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->pageStep(), pageStep);
    QCOMPARE(bar->singleStep(), 1);

    // Each pass starts at the top and walks to the bottom with one kind of action, collecting
    // every row seen on the way.
    for (const auto action :
         {QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderPageStepAdd}) {
        bar->setValue(0);
        QSet<int> seen = rowsInView(*window);
        // The content frame's y goes negative as it scrolls down, so the previous top minus the
        // new top is the distance moved.
        int top = content->y();
        while (bar->value() < bar->maximum()) {
            const int value = bar->value();
            bar->triggerAction(action);
            // Each action must raise the value, or the while loop would never reach the maximum.
            QVERIFY(bar->value() > value);
            const int moved = top - content->y();
            top = content->y();
            // An arrow never moves past a row, a page never past a screen.
            QVERIFY(moved >= 0 &&
                    moved <=
                        (action == QAbstractSlider::SliderSingleStepAdd ? PitchPx : ViewportPx));
            const QSet<int> now = rowsInView(*window);
            QVERIFY(!now.isEmpty());
            seen += now;
            // Widgets for the rows in view and one more, however long the list.
            QVERIFY(rowItems<QLabel>(window.get(), "lblTaskName").size() <= MaxRowWidgets);
            // A bound on all descendants of the content frame: eleven per row widget set, plus
            // two.
            QVERIFY(content->findChildren<QWidget*>().size() <= MaxRowWidgets * 11 + 2);
        }
        // Every index from 0 to tasks-1 must have been in view at some point, whether stepping by
        // arrow or by page.
        QCOMPARE(seen.size(), tasks);
        QVERIFY(seen.contains(tasks - 1));
        // The last row's rule is in view too.
        QVERIFY(inView(window.get(), rowItem<QWidget>(window.get(), "LineSeparator", tasks - 1)));
    }
}

void TestTaskList::linksActOnTheTaskTheyShowAfterScrolling()
{
    insertTasks(413);
    const auto window = makeWindow();
    auto* bar = child<QScrollBar>(window.get(), "VSC");
    // With 413 tasks the maximum is 409. Value 300 therefore puts the first whole row at index 299
    // or later, which the next checks require.
    bar->setValue(300);
    const QSet<int> shown = rowsInView(*window);
    QVERIFY(!shown.isEmpty());
    const int index = *std::min_element(shown.cbegin(), shown.cend());
    QVERIFY(index >= 299);
    // The id is read now, because the delete below removes this task.
    const int taskId = window->rowTaskId(index);
    const auto link = [&](const char* name) {
        return rowItem<LinkLabel>(window.get(), name, index);
    };

    // The edit window shows the name in a line edit, while the restore window shows it in a label
    // after its prefix. Both must match this row's task, not the task of another row.
    QCOMPARE(modalText(link("btnEdit"), "txtTaskName"), nameOf(index));
    QCOMPARE(modalText(link("btnRestore"), "lblTaskName"),
             QStringLiteral("任务名称：") + nameOf(index));

    // The spy is attached before the click, so a backup started by the backup link is recorded
    // with its task id.
    QSignalSpy started(&window->service().worker(), &BackupWorker::backupStarted);
    QTest::mouseClick(link("btnBackup"), Qt::LeftButton);
    QTRY_COMPARE(started.size(), 1);
    QCOMPARE(started.first().first().toInt(), taskId);

    // The delete asks a question that DialogAnswers answers and records. The asked text names the
    // task, and the row count drops by one.
    QTest::mouseClick(link("btnDelete"), Qt::LeftButton);
    QTRY_COMPARE(window->rowCount(), 412);
    QCOMPARE(m_answers->questions.last(),
             QStringLiteral("删除任务提示|您将删除任务：“%1”，请确定？").arg(nameOf(index)));
    // Only this task leaves the database; the task in the row above it remains.
    QVERIFY(!ModDB::ReadTask(taskId).ok());
    QVERIFY(ModDB::ReadTask(window->rowTaskId(index - 1)).ok());
    // Waits for the backup started above to finish before cleanup removes the database.
    window->service().worker().waitUntilIdle();
}

void TestTaskList::wheelScrollsTheList_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<int>("valueAfterOneNotch");
    QTest::addColumn<int>("movedPx");

    // For five tasks one notch jumps to the maximum of 99. For 1000 tasks it moves the value by 1
    // and the content by one row's pitch.
    QTest::newRow("four: nothing to scroll") << 4 << 0 << 0;
    // One row is more than the whole way.
    QTest::newRow("five") << 5 << 99 << Twips::px(1300);
    QTest::newRow("thirty") << 30 << 4 << Twips::px(34300 * 4 / 99);
    QTest::newRow("1000") << 1000 << 1 << PitchPx;
}

void TestTaskList::wheelScrollsTheList()
{
    QFETCH(int, tasks);
    QFETCH(int, valueAfterOneNotch);
    QFETCH(int, movedPx);

    insertTasks(tasks);
    const auto window = makeWindow();
    auto* bar = child<QScrollBar>(window.get(), "VSC");
    auto* content = child<QWidget>(window.get(), "FraTask");
    // As the window system delivers it: to the widget under the pointer, passed
    // on to its parents while none takes it.
    const auto wheel = [](QWidget* over, int angle) {
        // Pointer at (5, 5) in the widget, with a vertical angle delta. 120 is one standard notch,
        // and a negative value scrolls down.
        QWheelEvent event(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), {}, {0, angle},
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Marked spontaneous and sent through notify, so that a widget that ignores the wheel
        // passes it to its parents, as for a real wheel.
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(over, &event);
    };

    // Over a row's text, then back up over the bar.
    wheel(rowItem<QLabel>(window.get(), "lblTaskName", 0), -120);
    QCOMPARE(bar->value(), valueAfterOneNotch);
    QCOMPARE(-content->y(), movedPx);
    // Turning the wheel over the scroll bar itself brings the value and the content back to the
    // top.
    wheel(bar, 120);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(content->y(), 0);
    // Half notches add up; nothing goes above the top.
    wheel(content, -60);
    QCOMPARE(bar->value(), 0);
    wheel(content, -60);
    QCOMPARE(bar->value(), valueAfterOneNotch);
    // Five notches up from one notch down stop at 0 rather than going negative.
    wheel(content, 600);
    QCOMPARE(bar->value(), 0);
}

void TestTaskList::progressOutOfViewShowsWhenScrolledIn()
{
    insertTasks(413);
    const auto window = makeWindow();
    auto* bar = child<QScrollBar>(window.get(), "VSC");
    // Row 300 starts out of view, so it has no status label until it is scrolled in.
    const int far = 300;
    const int farId = window->rowTaskId(far);
    QVERIFY(!rowItem<QLabel>(window.get(), "lblStatus", far));

    // Progress for a task that is not shown. qWait(0) and processEvents deliver any queued work,
    // and the visible rows must not show it.
    Q_EMIT window->service().worker().backupProgress(farId, 12, 4096);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    // Nothing shows on the rows in view.
    for (QLabel* status : rowItems<QLabel>(window.get(), "lblStatus"))
        QVERIFY2(status->text().isEmpty(), qPrintable(status->text()));

    // Value 299 scrolls row 300 into view. Its status label must then show the progress sent
    // earlier (12 files) while no other row shows any.
    bar->setValue(far - 1);
    QLabel* status = rowItem<QLabel>(window.get(), "lblStatus", far);
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("正在备份… 12 个文件"));
    for (QLabel* other : rowItems<QLabel>(window.get(), "lblStatus")) {
        if (other != status)
            QVERIFY2(other->text().isEmpty(), qPrintable(other->text()));
    }

    // Finished while out of view again.
    bar->setValue(0);
    // A failed result for the same task, sent after row 300 has left the view again.
    BackupResult result;
    result.taskId = farId;
    result.taskName = nameOf(far);
    result.started = m_clock->now();
    result.reason = QStringLiteral("要备份的“%1”不存在").arg(nameOf(far));
    Q_EMIT window->service().backupFinished(result);
    QCoreApplication::processEvents();
    bar->setValue(far - 1);
    status = rowItem<QLabel>(window.get(), "lblStatus", far);
    // Once the row is back in view, the failure shows with a red style and with the task's name in
    // the tooltip.
    QVERIFY(status->text().startsWith(QStringLiteral("上次备份失败：")));
    QVERIFY(status->styleSheet().contains(QStringLiteral("rgb(192,0,0)")));
    QVERIFY(status->toolTip().contains(nameOf(far)));
}

QTEST_MAIN(TestTaskList)
#include "tst_task_list.moc"
