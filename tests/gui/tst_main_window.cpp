/*
 * Drives the main task-list window and the tray front end through their widgets, checking what
 * each task row shows and what its buttons and menu do. Each test starts from a fresh temporary
 * database, a manual clock and a DialogAnswers object, created in init. Tasks are inserted with
 * ModDB before a window is built, because the window reads them when it is made. Row widgets are
 * found by object name and put in row order through their "index" property. Backup work is
 * observed through the service's worker signals and the row labels, and run-log reads are checked
 * by opening a second window.
 */
#include "app/frm_back_run.h"
#include "app/frm_main.h"
#include "dialog_answers.h"
#include "engine/backup_notes.h"
#include "engine/operation_password.h"
#include "engine/task_texts.h"
#include "engine/task_time.h"
#include "store/database.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "tree_snapshot.h"
#include "ui/link_label.h"
#include "ui/twips.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace {

// Builds a folder-type task whose target is "/data/" plus the name and whose save path is
// "/backup", with a seven-day retention. By default it is an interval task of 99999 seconds and is
// disabled, so every test states only the fields it cares about.
TaskRecord task(const QString& name, const QString& timeType = TaskText::interval(),
                const QString& time = QStringLiteral("99999"), bool enabled = false)
{
    TaskRecord row;
    row.Task_Name = name;
    row.Task_TargetType = TaskText::folder();
    row.Task_Target = QStringLiteral("/data/") + name;
    row.Task_CanRun = enabled;
    row.Task_SavePath = QStringLiteral("/backup");
    row.Task_TimeType = timeType;
    row.Task_Time = time;
    row.Task_SaveDays = 7;
    return row;
}

// findChildren gives no row order, so the items are sorted by the integer "index" property that
// each row widget carries. A widget without that property counts as index 0.
template <typename T> QList<T*> rowItems(QWidget* window, const char* name)
{
    QList<T*> items = window->findChildren<T*>(QString::fromLatin1(name));
    std::sort(items.begin(), items.end(), [](T* a, T* b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    return items;
}

// Takes the URLs the program hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // QDesktopServices calls this slot by name with the URL to open. It records the URL, so tests
    // can check it without launching anything.
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void timeTexts_data();
    void timeTexts();
    void rowsShowTheirTasks();
    void scrollBar_data();
    void scrollBar();
    void deleteTask_data();
    void deleteTask();
    void backupNowRunsADisabledTaskAndShowsItsResult();
    void backupNowCancelledDoesNothing();
    void finishedBackupShowsInItsRow_data();
    void finishedBackupShowsInItsRow();
    void closeHidesExitRunsExitBackups();
    void exitBackupsRunForAWindowNeverShown();
    void trayActivationShowsTheWindow();
    void rowMenu();
    void offsiteWithoutResticIsSaid();

private:
    std::unique_ptr<frmMain> makeWindow();
    // An enabled task that backs a small folder up when the program ends.
    bool insertExitTask();

    // Each of these three is built in init and dropped in cleanup, so every test function gets its
    // own database, clock and dialog answers.
    std::optional<TempDatabase> m_db;
    std::unique_ptr<ManualClock> m_clock;
    std::optional<DialogAnswers> m_answers;
};

void TestMainWindow::init()
{
    m_db.emplace();
    // A fixed clock, so the timestamps in status texts and the dated backup folder names below are
    // known in advance.
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m_answers.emplace();
}

void TestMainWindow::cleanup()
{
    m_answers.reset();
    m_db.reset();
}

// The window is shown before it is returned, so visibility, geometry and scroll-bar checks see
// real layout values.
std::unique_ptr<frmMain> TestMainWindow::makeWindow()
{
    auto window = std::make_unique<frmMain>(*m_clock);
    window->show();
    return window;
}

// Builds a real one-file source folder and an existing save folder, so an exit backup can run for
// real. Returns false if the file cannot be written or the insert fails.
bool TestMainWindow::insertExitTask()
{
    const QString source = m_db->filePath(QStringLiteral("源"));
    if (!writeFile(source + QStringLiteral("/a.txt"), "a"))
        return false;
    TaskRecord onExit =
        task(QStringLiteral("退出时"), TaskText::startExit(), TaskText::onExit(), true);
    onExit.Task_Target = source;
    onExit.Task_SavePath = m_db->filePath(QStringLiteral("备份"));
    QDir().mkpath(onExit.Task_SavePath);
    return ModDB::InsertTask(onExit).ok();
}

void TestMainWindow::timeTexts_data()
{
    QTest::addColumn<QString>("timeType");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("text");

    const QString interval = TaskText::interval();
    const QString startExit = TaskText::startExit();
    QTest::newRow("3600") << interval << "3600"
                          << "每1小时";
    QTest::newRow("7200") << interval << "7200"
                          << "每2小时";
    QTest::newRow("60") << interval << "60"
                        << "每1分钟";
    QTest::newRow("5400") << interval << "5400"
                          << "每90分钟";
    QTest::newRow("90") << interval << "90"
                        << "每90秒";
    QTest::newRow("59") << interval << "59"
                        << "每59秒";
    QTest::newRow("0") << interval << "0"
                       << "每秒";
    QTest::newRow("-5") << interval << "-5"
                        << "不会自动备份（无效的时间间隔：-5）";
    QTest::newRow("not a number") << interval << "abc"
                                  << "不会自动备份（无效的时间间隔：abc）";
    QTest::newRow("start") << startExit << "开"
                           << "当系统运行时";
    QTest::newRow("exit") << startExit << "关"
                          << "当系统退出时";
    QTest::newRow("both") << startExit << "开,关"
                          << "当系统运行时，当系统退出时";
    QTest::newRow("neither") << startExit << ""
                             << "不会自动备份（没有设置备份时间）";
    QTest::newRow("time points") << TaskText::timePoints() << "08:00,12:30"
                                 << "08:00,12:30";
    QTest::newRow("unknown type") << "xyz"
                                  << "5"
                                  << "不会自动备份（未知的备份方式：xyz）";
}

// Calls TaskTime::DisplayText directly, with no window.
void TestMainWindow::timeTexts()
{
    QFETCH(QString, timeType);
    QFETCH(QString, time);
    QFETCH(QString, text);
    QCOMPARE(TaskTime::DisplayText(timeType, time), text);
}

// The second name contains quotes to show that they reach the label unchanged. The second task
// keeps the default disabled state, which is shown in grey.
void TestMainWindow::rowsShowTheirTasks()
{
    QVERIFY(ModDB::InsertTask(
                task(QStringLiteral("甲"), TaskText::interval(), QStringLiteral("5400"), true))
                .ok());
    QVERIFY(ModDB::InsertTask(
                task(QStringLiteral("乙 'x'"), TaskText::startExit(), QStringLiteral("开,关")))
                .ok());
    const auto window = makeWindow();

    const auto names = rowItems<QLabel>(window.get(), "lblTaskName");
    QCOMPARE(names.size(), 2);
    QCOMPARE(names[0]->text(), QStringLiteral("任务名称：甲"));
    QCOMPARE(names[1]->text(), QStringLiteral("任务名称：乙 'x'"));
    const auto times = rowItems<QLabel>(window.get(), "lblTime");
    QCOMPARE(times[0]->text(), QStringLiteral("备份时间：每90分钟"));
    QCOMPARE(times[1]->text(), QStringLiteral("备份时间：当系统运行时，当系统退出时"));
    const auto use = rowItems<QLabel>(window.get(), "lblUse");
    QCOMPARE(use[0]->text(), QStringLiteral("已启用"));
    QCOMPARE(use[1]->text(), QStringLiteral("未启用"));
    QVERIFY(use[1]->styleSheet().contains(QStringLiteral("rgb(128,128,128)")));
    QCOMPARE(rowItems<QLabel>(window.get(), "lblIndex")[1]->text(), QStringLiteral("2"));
    QCOMPARE(rowItems<QLabel>(window.get(), "lblBackupTarget")[0]->text(),
             QStringLiteral("备份目标：/data/甲"));
    // Row two sits one pitch below row one.
    QCOMPARE(names[1]->y() - names[0]->y(), Twips::px(1320));
    // The service holds the same two tasks that the rows show.
    QCOMPARE(window->service().Tasks().size(), 2);
}

// The expected values match a visible area of 5450 twips and a content height of tasks × 1320 +
// 150. For five tasks that is 6750, so at bar value 99 the top is −(6750 − 5450) = −1300, and at
// 50 it is −1300 × 50 / 99 ≈ −656, truncated. The page step also fits 5450 / 6750 × 100 ≈ 80.
void TestMainWindow::scrollBar_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("pageStep");
    QTest::addColumn<int>("topAt99");
    QTest::addColumn<int>("topAt50");

    // Four rows need 4 × 1320 + 150 = 5430 twips, which is under 5450, so there is no bar. Five
    // rows need more, so the bar appears.
    QTest::newRow("empty") << 0 << false << 0 << 0 << 0;
    QTest::newRow("four") << 4 << false << 0 << 0 << 0;
    QTest::newRow("five") << 5 << true << 80 << -1300 << -656;
    QTest::newRow("twenty-four") << 24 << true << 17 << -26380 << -13323;
    QTest::newRow("thirty") << 30 << true << 13 << -34300 << -17323;
}

void TestMainWindow::scrollBar()
{
    QFETCH(int, tasks);
    QFETCH(bool, visible);
    QFETCH(int, pageStep);
    QFETCH(int, topAt99);
    QFETCH(int, topAt50);

    for (int i = 0; i < tasks; ++i)
        QVERIFY(ModDB::InsertTask(task(QStringLiteral("任务%1").arg(i))).ok());
    const auto window = makeWindow();
    auto* bar = window->findChild<QScrollBar*>(QStringLiteral("VSC"));
    auto* content = window->findChild<QWidget*>(QStringLiteral("FraTask"));
    QCOMPARE(bar->isVisible(), visible);
    QCOMPARE(window->rowCount(), tasks);
    // Without a bar, the content keeps the full visible height whatever the number of rows.
    if (!visible) {
        QCOMPARE(window->contentHeightTwips(), 5450);
        QCOMPARE(content->height(), Twips::px(5450));
        return;
    }
    QCOMPARE(bar->pageStep(), pageStep);
    QCOMPARE(window->contentHeightTwips(), tasks * 1320 + 150);
    bar->setValue(99);
    QCOMPARE(window->contentTopTwips(), topAt99);
    QCOMPARE(content->y(), Twips::px(topAt99));
    bar->setValue(50);
    QCOMPARE(window->contentTopTwips(), topAt50);
    // The last row is reachable.
    bar->setValue(99);
    const auto lines = rowItems<QWidget>(window.get(), "LineSeparator");
    // At the bottom, the top of the last row's separator line lies inside the visible area.
    QVERIFY(content->y() + lines.last()->y() <= Twips::px(5450));
}

// In the "failing" case the task table is dropped after the window is built. The delete then
// fails, and the rows cannot be rebuilt, which leaves zero rows.
void TestMainWindow::deleteTask_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("breakTable");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("confirmed") << true << false << 2;
    QTest::newRow("cancelled") << false << false << 3;
    QTest::newRow("failing") << true << true << 0;
}

void TestMainWindow::deleteTask()
{
    QFETCH(bool, confirm);
    QFETCH(bool, breakTable);
    QFETCH(int, rowsAfter);

    for (const char* name : {"一", "二", "三"})
        QVERIFY(ModDB::InsertTask(task(QString::fromUtf8(name))).ok());
    const auto window = makeWindow();
    m_answers->confirm = confirm;
    if (breakTable)
        QVERIFY(QSqlQuery(ModDB::GetDB().value).exec(QStringLiteral("DROP TABLE T_Task")));

    // Deletes the middle row, so the check after it shows that the rows below move up and are
    // renumbered.
    QTest::mouseClick(rowItems<LinkLabel>(window.get(), "btnDelete")[1], Qt::LeftButton);
    // The confirmation is asked in every case, including the failing one, before anything touches
    // the database.
    QTRY_COMPARE(m_answers->questions.size(), 1);
    QCOMPARE(m_answers->questions,
             QStringList{QStringLiteral("删除任务提示|您将删除任务：“二”，请确定？")});
    QCOMPARE(window->rowCount(), rowsAfter);
    if (breakTable) {
        QCOMPARE(m_answers->messages.size(), 2); // the failed delete, then the failed rebuild
        QVERIFY(m_answers->messages.first().startsWith(QStringLiteral("错误|")));
        QVERIFY(m_answers->messages.first().contains(QStringLiteral("T_Task")));
        return;
    }
    // With the table intact, neither confirming nor cancelling shows a message.
    QVERIFY(m_answers->messages.isEmpty());
    if (confirm) {
        const auto names = rowItems<QLabel>(window.get(), "lblTaskName");
        QCOMPARE(names[1]->text(), QStringLiteral("任务名称：三"));
        QCOMPARE(rowItems<QLabel>(window.get(), "lblIndex")[1]->text(), QStringLiteral("2"));
        QCOMPARE(window->service().Tasks().size(), 2);
    }
}

// The first task is disabled but has a real source folder. The second points at a folder that does
// not exist. Backup-now must run both, and only the second may fail.
void TestMainWindow::backupNowRunsADisabledTaskAndShowsItsResult()
{
    const QString source = m_db->filePath(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    TaskRecord disabled = task(QStringLiteral("停用"));
    disabled.Task_Target = source;
    disabled.Task_SavePath = m_db->filePath(QStringLiteral("备份"));
    QVERIFY(QDir().mkpath(disabled.Task_SavePath));
    QVERIFY(ModDB::InsertTask(disabled).ok());
    TaskRecord missing = task(QStringLiteral("缺失"));
    missing.Task_Target = m_db->filePath(QStringLiteral("不存在"));
    missing.Task_SavePath = disabled.Task_SavePath;
    QVERIFY(ModDB::InsertTask(missing).ok());

    const auto window = makeWindow();
    QCOMPARE(rowItems<QLabel>(window.get(), "lblUse")[0]->text(), QStringLiteral("未启用"));
    // backupFailed is expected exactly once, for the task whose source is missing.
    QSignalSpy failed(window.get(), &frmMain::backupFailed);
    QTest::mouseClick(rowItems<LinkLabel>(window.get(), "btnBackup")[0], Qt::LeftButton);
    QTest::mouseClick(rowItems<LinkLabel>(window.get(), "btnBackup")[1], Qt::LeftButton);
    // Both clicks ask for confirmation. DialogAnswers confirms by default, since this test never
    // sets it.
    QTRY_COMPARE(m_answers->questions.size(), 2);
    QCOMPARE(m_answers->questions.first(), QStringLiteral("立即备份提示|您将备份本任务，请确定？"));

    const auto status = rowItems<QLabel>(window.get(), "lblStatus");
    // The backup runs on the worker, so the status is polled with a long timeout. The expected
    // timestamp is the manual clock's time.
    QTRY_VERIFY_WITH_TIMEOUT(
        status[0]->text().startsWith(QStringLiteral("上次备份：2024-03-05 09:00 成功")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(status[1]->text().startsWith(QStringLiteral("上次备份失败：")), 20000);
    QVERIFY(status[1]->toolTip().contains(missing.Task_Target));
    QCOMPARE(failed.size(), 1);
    // The copy lands under save path / task name / date / date and time, with the time's colons
    // written as underscores, and it keeps the source's relative file path.
    QVERIFY(QFile::exists(disabled.Task_SavePath +
                          QStringLiteral("/停用/2024-03-05/2024-03-05 09_00_00/a.txt")));
    // The list itself is not rebuilt.
    QCOMPARE(window->rowCount(), 2);

    // The result is remembered: a new window shows it from the run log.
    const auto again = makeWindow();
    QVERIFY(rowItems<QLabel>(again.get(), "lblStatus")[0]->text().contains(QStringLiteral("成功")));
}

// When the confirmation is refused, the worker must never start a backup. waitUntilIdle makes sure
// a queued start would already have been recorded.
void TestMainWindow::backupNowCancelledDoesNothing()
{
    QVERIFY(ModDB::InsertTask(task(QStringLiteral("甲"))).ok());
    const auto window = makeWindow();
    m_answers->confirm = false;
    QSignalSpy started(&window->service().worker(), &BackupWorker::backupStarted);
    QTest::mouseClick(rowItems<LinkLabel>(window.get(), "btnBackup")[0], Qt::LeftButton);
    QTRY_COMPARE(m_answers->questions.size(), 1);
    window->service().worker().waitUntilIdle();
    QCOMPARE(started.size(), 0);
}

// Each row sets the outcome fields of a BackupResult and gives the expected status prefix, colour
// and part of the tooltip. trayTold says whether backupFailed should fire. It is expected for the
// partial and failed cases, and not when only the cleanup of old backups had a problem.
void TestMainWindow::finishedBackupShowsInItsRow_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QString>("text"); // how the row's status starts
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("tip"); // part of its tip
    QTest::addColumn<bool>("trayTold");
    QTest::addColumn<QStringList>("pruneFailures");
    QTest::addColumn<bool>("periodUnreadable");

    QTest::newRow("complete") << true << QStringList() << "上次备份：2024-03-05 09:00 成功"
                              << "rgb(0,128,0)"
                              << "（10,003 个文件，1.8 KB）" << false << QStringList() << false;
    QTest::newRow("partial")
        << true << QStringList{QStringLiteral("“/data/私密”：权限不够")}
        << "上次备份：完成，但有 1 个文件未能备份"
        << "rgb(204,122,0)"
        << "2024-03-05 09:00 完成，但有 1 个文件未能备份：“/data/私密”：权限不够" << true
        << QStringList() << false;
    QTest::newRow("failed") << false << QStringList() << "上次备份失败："
                            << "rgb(192,0,0)"
                            << "不存在" << true << QStringList() << false;
    // Complete, but old backups are still there: said in the row, still green.
    QTest::newRow("old backup not deleted")
        << true << QStringList() << "上次备份成功，1 个过期的旧备份未能删除"
        << "rgb(0,128,0)"
        << "2024-03-05 09:00 成功（10,003 个文件，1.8 KB）。1 "
           "个过期的旧备份未能删除：“/备份/甲/2024-01-01”"
        << false << QStringList{QStringLiteral("/备份/甲/2024-01-01")} << false;
    QTest::newRow("retention period unreadable")
        << true << QStringList() << "上次备份成功，保存周期无法识别，未删除任何旧备份"
        << "rgb(0,128,0)"
        << "2024-03-05 09:00 成功（10,003 个文件，1.8 KB）。保存周期无法识别，未删除任何旧备份"
        << false << QStringList() << true;
}

void TestMainWindow::finishedBackupShowsInItsRow()
{
    QFETCH(bool, success);
    QFETCH(QStringList, skipped);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QFETCH(QString, tip);
    QFETCH(bool, trayTold);
    QFETCH(QStringList, pruneFailures);
    QFETCH(bool, periodUnreadable);

    QVERIFY(ModDB::InsertTask(task(QStringLiteral("甲"))).ok());
    const auto window = makeWindow();
    BackupResult result;
    // The result is tied to the row by its task id, not by its name.
    result.taskId = window->rowTaskId(0);
    result.taskName = QStringLiteral("甲");
    result.started = m_clock->now();
    result.success = success;
    result.skipped = skipped;
    result.pruneFailures = pruneFailures;
    result.retentionSkipped = periodUnreadable ? BackupNotes::periodUnreadableNote() : QString();
    // The retention note is built the same way the engine would build it, so the reason string
    // matches what a real run would store.
    const QString retention = BackupNotes::retentionNote(result.retentionSkipped, pruneFailures,
                                                         BackupNotes::ListedInReason);
    result.reason = success ? BackupNotes::reason(skipped, {}, retention)
                            : QStringLiteral("要备份的“/data/甲”不存在");
    // 10003 files and 1874 bytes give the "10,003" and "1.8 KB" expected in the tooltips.
    result.files = 10003;
    result.bytes = 1874;
    QSignalSpy told(window.get(), &frmMain::backupFailed);
    // Sends the finish signal straight from the service, with no backup actually run. This tests
    // only how the row displays a result.
    Q_EMIT window->service().backupFinished(result);

    const QLabel* status = rowItems<QLabel>(window.get(), "lblStatus")[0];
    QTRY_VERIFY2(status->text().startsWith(text), qPrintable(status->text()));
    QVERIFY2(status->styleSheet().contains(colour), qPrintable(status->styleSheet()));
    QVERIFY2(status->toolTip().contains(tip), qPrintable(status->toolTip()));
    QCOMPARE(told.size(), trayTold ? 1 : 0);

    // The same from the run log, in a window opened later.
    QVERIFY(ModDB::AppendRunLog(ToRunLogRecord(result)).ok());
    const auto later = makeWindow();
    const QLabel* shown = rowItems<QLabel>(later.get(), "lblStatus")[0];
    QVERIFY2(shown->text().startsWith(text), qPrintable(shown->text()));
    QVERIFY2(shown->styleSheet().contains(colour), qPrintable(shown->styleSheet()));
    QVERIFY2(shown->toolTip().contains(tip), qPrintable(shown->toolTip()));
}

// While CanClose is false, close is refused and the window is only hidden. No exit backup starts
// and Timer1 keeps running.
void TestMainWindow::closeHidesExitRunsExitBackups()
{
    QVERIFY(insertExitTask());

    const auto window = makeWindow();
    QSignalSpy started(&window->service().worker(), &BackupWorker::backupStarted);
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    window->service().worker().waitUntilIdle();
    QCOMPARE(started.size(), 0);

    // Once CanClose is set, the close is accepted, exactly one exit backup runs and Timer1 is
    // stopped.
    window->CanClose = true;
    QVERIFY(window->close());
    window->service().worker().waitUntilIdle();
    QCOMPARE(started.size(), 1);
    QVERIFY(!window->findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
}

// The window is built but never shown. Calling Unload twice and then close must still start the
// exit backup only once.
void TestMainWindow::exitBackupsRunForAWindowNeverShown()
{
    QVERIFY(insertExitTask());

    // Started hidden in the tray: the window has never been on screen.
    frmMain window(*m_clock);
    QSignalSpy started(&window.service().worker(), &BackupWorker::backupStarted);
    window.CanClose = true;
    window.Unload();
    window.Unload();
    window.close();
    window.service().worker().waitUntilIdle();
    QCOMPARE(started.size(), 1);
    QVERIFY(!window.findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
}

// Needs a real notification area, so the test is skipped where there is none. A Trigger activation
// shows the hidden main window, and the show/hide menu action hides it again.
void TestMainWindow::trayActivationShowsTheWindow()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("no notification area here");
    frmBackRun background(*m_clock);
    background.start();
    background.mainWindow()->hide();
    Q_EMIT background.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(background.mainWindow()->isVisible());
    background.mnuShowAndHide_Click();
    QVERIFY(!background.mainWindow()->isVisible());
}

// Only the second task has an existing backup folder. The first keeps the default save path.
void TestMainWindow::rowMenu()
{
    TaskRecord second = task(QStringLiteral("第二个"));
    second.Task_SavePath = m_db->filePath(QStringLiteral("备份"));
    QVERIFY(QDir().mkpath(second.Task_SavePath + QStringLiteral("/第二个")));
    QVERIFY(ModDB::InsertTask(task(QStringLiteral("第一个"))).ok());
    QVERIFY(ModDB::InsertTask(second).ok());
    UrlCatcher catcher;
    // file: URLs are routed to the catcher for this test only. The scope guard removes the handler
    // even when a check fails.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    const auto unset =
        qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    const std::unique_ptr<frmMain> window = makeWindow();
    auto* rows = window->findChild<QWidget*>(QStringLiteral("FraTask"));

    // A right click on the second row's name, by what each item says.
    const QList<QLabel*> names = rowItems<QLabel>(window.get(), "lblTaskName");
    const QPoint onSecond = names.at(1)->geometry().center();
    // Opens the context menu at the second row's name and uses a zero timer to read its item
    // texts, close it and trigger the named item. The list is filled only if the timer runs while
    // the emit has not yet returned, which happens when the menu runs its own event loop.
    const auto pick = [&](const char* item) {
        QStringList texts;
        QTimer::singleShot(0, this, [&texts, item] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (const QAction* action : menu->actions())
                texts << action->text();
            QAction* chosen = menu->findChild<QAction*>(QString::fromLatin1(item));
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        Q_EMIT rows->customContextMenuRequested(onSecond);
        return texts;
    };
    // The three items are checked in menu order. "Open folder" must hand over save path / task
    // name as a local file URL.
    QCOMPARE(pick("mnuOpenFolder"),
             QStringList({QStringLiteral("备份历史"), QStringLiteral("打开备份文件夹"),
                          QStringLiteral("校验备份")}));
    QCOMPARE(catcher.urls,
             QList<QUrl>{QUrl::fromLocalFile(second.Task_SavePath + QStringLiteral("/第二个"))});
    // The second task has no backup yet, so verifying only shows a notice.
    pick("mnuVerifyTask");
    QCOMPARE(m_answers->messages.last(), QStringLiteral("提示|该任务还没有备份可以校验"));
    // Below the last row there is no task to offer.
    QTimer::singleShot(0, this, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    Q_EMIT rows->customContextMenuRequested(QPoint(10, rows->height() - 2));
    QVERIFY(catcher.urls.size() == 1);
}

// PATH is pointed at a directory that does not exist, so restic cannot be found. The guard
// restores the original PATH afterwards.
void TestMainWindow::offsiteWithoutResticIsSaid()
{
    TaskRecord offsite = task(QStringLiteral("异地"));
    offsite.Task_Offsite = true;
    QVERIFY(ModDB::InsertTask(task(QStringLiteral("本地"))).ok());
    QVERIFY(ModDB::InsertTask(offsite).ok());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArrayLiteral("/nonexistent"));
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
    const std::unique_ptr<frmMain> window = makeWindow();
    const QList<QLabel*> statuses = rowItems<QLabel>(window.get(), "lblStatus");
    // A local task's status stays empty. Only the offsite task reports that it cannot back up, and
    // its tooltip names restic.
    QCOMPARE(statuses.at(0)->text(), QString());
    QVERIFY2(statuses.at(1)->text().startsWith(QStringLiteral("无法异地备份：")),
             qPrintable(statuses.at(1)->text()));
    QVERIFY(statuses.at(1)->toolTip().contains(QStringLiteral("restic")));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
