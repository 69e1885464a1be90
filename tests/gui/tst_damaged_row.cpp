/*
 * Checks how a task's row in the main window shows a damaged backup against the results of its
 * runs. Runs and checks are written to the database through logRun and logCheck, timed in minutes
 * after Made, and then a window is opened with a ManualClock set after them all.
 * checksShowAsTheyCome instead feeds checks through the worker's CheckRecorder while the window is
 * open, and watches both the row and the backupChecked signal.
 */
#include "app/frm_main.h"
#include "engine/task_texts.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "store/verify_log.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

const QDateTime Made(QDate(2026, 12, 14), QTime(10, 0));
// The colour the status label's style sheet must contain whenever the row shows a problem.
const QString Red = QStringLiteral("rgb(192,0,0)");

} // namespace

// A task whose backup a check found damaged says so in its row, in red, over the
// success of its last run, and the tray is told.
class TestDamagedRow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void damageOverTheLastResult_data();
    void damageOverTheLastResult();
    void checksShowAsTheyCome();

private:
    // Logs a run of the task that started `minutes` after Made.
    bool logRun(bool success, int minutes);
    bool logCheck(VerifyLogRecord::Verdict verdict, int minutes);
    VerifyLogRecord check(VerifyLogRecord::Verdict verdict, int minutes) const;

    std::unique_ptr<TempDatabase> m_db;
    int m_taskId = 0;
    QString m_backup;
};

void TestDamagedRow::init()
{
    m_db = std::make_unique<TempDatabase>();
    TaskRecord task;
    task.Task_Name = QStringLiteral("文档");
    task.Task_TargetType = TaskText::folder();
    task.Task_Target = m_db->filePath(QStringLiteral("源"));
    task.Task_SavePath = m_db->filePath(QStringLiteral("备"));
    task.Task_TimeType = TaskText::interval();
    task.Task_Time = QStringLiteral("86400");
    const Result<int> id = ModDB::InsertTask(task);
    QVERIFY2(id.ok(), qPrintable(id.error));
    m_taskId = id.value;
    // The path every successful run records; a file is written there so the backup exists.
    m_backup = m_db->filePath(QStringLiteral("备/文档/2026-12-14/2026-12-14.zip"));
    QVERIFY(writeFile(m_backup, "zip"));
}

void TestDamagedRow::cleanup()
{
    m_db.reset();
}

bool TestDamagedRow::logRun(bool success, int minutes)
{
    RunLogRecord run;
    run.taskId = m_taskId;
    run.taskName = QStringLiteral("文档");
    run.started = Made.addSecs(minutes * 60);
    run.finished = run.started.addSecs(30);
    run.success = success;
    // A failed run has a reason and no output.
    run.reason = success ? QString() : QStringLiteral("要备份的“/源”不存在");
    run.outputPath = success ? m_backup : QString();
    return ModDB::AppendRunLog(run).ok();
}

VerifyLogRecord TestDamagedRow::check(VerifyLogRecord::Verdict verdict, int minutes) const
{
    VerifyLogRecord record;
    record.taskId = m_taskId;
    record.backupPath = m_backup;
    // Made plus `minutes`; the data rows put the damage check at 60.
    record.verified = Made.addSecs(minutes * 60);
    record.verdict = verdict;
    // Same text and count whatever the verdict, so the row's change can come from the verdict
    // alone.
    record.text = QStringLiteral("校验失败：%1 中 2 个文件已损坏").arg(m_backup);
    record.damagedFiles = 2;
    return record;
}

bool TestDamagedRow::logCheck(VerifyLogRecord::Verdict verdict, int minutes)
{
    return ModDB::RecordVerification(check(verdict, minutes)).ok();
}

void TestDamagedRow::damageOverTheLastResult_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("runMinutes"); // the last run, after the first backup
    QTest::addColumn<QString>("shown");  // how the row starts

    // Each row logs a success at -1, the last run at 0 or 120, and the damage check at 60; damage
    // leads the row unless a failure came after it, as only the last row has.
    QTest::newRow("success before the damage") << true << 0 << "备份已损坏：";
    // Still damaged: a new backup is no repair of the old one.
    QTest::newRow("success after the damage") << true << 120 << "备份已损坏：";
    QTest::newRow("failure before the damage") << false << 0 << "备份已损坏：";
    QTest::newRow("failure after the damage") << false << 120 << "上次备份失败：";
}

void TestDamagedRow::damageOverTheLastResult()
{
    QFETCH(bool, success);
    QFETCH(int, runMinutes);
    QFETCH(QString, shown);

    // A successful first backup one minute before Made, which the check refers to.
    QVERIFY(logRun(true, -1));
    QVERIFY(logRun(success, runMinutes));
    QVERIFY(logCheck(VerifyLogRecord::Verdict::Damaged, 60));

    // The window opens three hours after Made, later than every logged event.
    ManualClock clock(Made.addSecs(3 * 3600));
    frmMain window(clock);
    window.show();
    auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
    QVERIFY(status);
    QVERIFY2(status->text().startsWith(shown), qPrintable(status->text()));
    // Red in every row, for damage and for failure alike.
    QVERIFY2(status->styleSheet().contains(Red), qPrintable(status->styleSheet()));
    // The other news in the tip.
    const QString damage = QStringLiteral("备份已损坏：%1 中 2 个文件已损坏").arg(m_backup);
    // The tooltip carries both results, whichever one leads the text.
    QVERIFY2(status->toolTip().contains(damage), qPrintable(status->toolTip()));
    QVERIFY2(status->toolTip().contains(success ? QStringLiteral("成功")
                                                : QStringLiteral("上次备份失败")),
             qPrintable(status->toolTip()));
}

void TestDamagedRow::checksShowAsTheyCome()
{
    QVERIFY(logRun(true, 0));
    ManualClock clock(Made.addSecs(3600));
    frmMain window(clock);
    window.show();
    auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
    QVERIFY(status);
    QVERIFY2(status->text().contains(QStringLiteral("成功")), qPrintable(status->text()));

    // Set up after show(), so only the signals from the records below are counted.
    QSignalSpy told(&window, &frmMain::backupChecked);
    CheckRecorder& checks = window.service().worker().checks();
    checks.record(check(VerifyLogRecord::Verdict::Damaged, 30));
    // The row is checked right after record() with no wait, so it must change at once.
    QVERIFY2(status->text().startsWith(QStringLiteral("备份已损坏：")), qPrintable(status->text()));
    QVERIFY(status->styleSheet().contains(Red));
    QCOMPARE(told.size(), 1);
    // The signal's arguments are the task's name, then the record.
    QCOMPARE(told.first().at(0).toString(), QStringLiteral("文档"));
    QVERIFY(told.first().at(1).value<VerifyLogRecord>().damaged());

    // Found intact at its next turn (the drive was at fault, not the backup).
    checks.record(check(VerifyLogRecord::Verdict::Intact, 40));
    QVERIFY2(status->text().contains(QStringLiteral("成功")), qPrintable(status->text()));
    QVERIFY(!status->styleSheet().contains(Red));
    // An intact result is signalled as well, as the second emission.
    QCOMPARE(told.size(), 2);
}

QTEST_MAIN(TestDamagedRow)
#include "tst_damaged_row.moc"
