/*
 * Checks the run log against a fresh temporary database for each test: the newest result per task,
 * trimming to ModDB::RunLogLimit rows, and opening a file whose schema has no log table. Results
 * are read both through the ModDB readers and with raw SQL through scalar, so the stored column
 * values are pinned as well as the records read back.
 */
#include "store/database.h"
#include "store/run_log.h"
#include "store/schema.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QSqlQuery>
#include <QTest>

#include <optional>

namespace {

// Only the task id, outcome and reason vary, so two calls with equal arguments build equal
// records; the QCOMPARE against record(2, true) relies on this.
RunLogRecord record(int taskId, bool success, const QString& reason = {})
{
    RunLogRecord entry;
    entry.taskId = taskId;
    entry.taskName = QStringLiteral("张三's 文档");
    entry.started = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    entry.finished = entry.started.addSecs(3);
    entry.success = success;
    entry.reason = reason;
    entry.outputPath =
        success ? QStringLiteral("/backup/x/2024-03-05/2024-03-05 14_07_09.zip") : QString();
    entry.files = 12;
    // Above the 32-bit range, so reading the record back equal shows the byte count is not cut to
    // 32 bits.
    entry.bytes = 5'000'000'000;
    return entry;
}

QString scalar(const QString& sql)
{
    QSqlQuery query(ModDB::GetDB().value);
    return query.exec(sql) && query.next() ? query.value(0).toString() : QStringLiteral("<none>");
}

} // namespace

class TestRunLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void lastResultPerTask();
    void keepsTheNewestRowsOnly();
    void olderFileIsMigrated();

private:
    // Emplaced in init and reset in cleanup, so each test starts on its own database.
    std::optional<TempDatabase> m_db;
};

void TestRunLog::init()
{
    m_db.emplace();
}

void TestRunLog::cleanup()
{
    m_db.reset();
}

void TestRunLog::lastResultPerTask()
{
    QVERIFY(ModDB::LastRunResults().value.isEmpty());
    QVERIFY(ModDB::AppendRunLog(record(1, true)).ok());
    QVERIFY(ModDB::AppendRunLog(record(2, true)).ok());
    // Appended after task 1's success, so it must replace that as task 1's last result.
    const RunLogRecord failed = record(1, false, QStringLiteral("要备份的“/x”不存在"));
    QVERIFY(ModDB::AppendRunLog(failed).ok());
    RunLogRecord partial =
        record(3, true, QStringLiteral("完成，但有 1 个文件未能备份：“/a”：权限不够"));
    partial.partial = true;
    QVERIFY(ModDB::AppendRunLog(partial).ok());
    RunLogRecord oldLeft = record(4, true, QStringLiteral("1 个过期的旧备份未能删除：“/b/2024”"));
    oldLeft.retentionIncomplete = true;
    QVERIFY(ModDB::AppendRunLog(oldLeft).ok());

    const auto last = ModDB::LastRunResults();
    QVERIFY2(last.ok(), qPrintable(last.error));
    QCOMPARE(last.value.size(), 4);
    QCOMPARE(last.value.value(1), failed);
    QCOMPARE(last.value.value(2), record(2, true));
    QCOMPARE(last.value.value(3), partial);
    QCOMPARE(last.value.value(4), oldLeft);
    // 0 failed, 1 complete, 2 partial, 3 complete with old backups left: older
    // readers take any other value than 0 for a backup made.
    QCOMPARE(scalar(QStringLiteral(
                 "SELECT group_concat(Success) FROM (SELECT Success FROM T_Log ORDER BY Log_Id)")),
             QStringLiteral("1,1,0,2,3"));
}

void TestRunLog::keepsTheNewestRowsOnly()
{
    QSqlDatabase db = ModDB::GetDB().value;
    QVERIFY(db.transaction());
    for (int i = 0; i < ModDB::RunLogLimit + 3; ++i)
        QVERIFY(ModDB::AppendRunLog(record(i, true)).ok());
    QVERIFY(db.commit());
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM T_Log")).toInt(), ModDB::RunLogLimit);
    // Task ids run from 0 in append order, so a minimum of 3 shows that exactly the three oldest
    // rows were dropped.
    QCOMPARE(scalar(QStringLiteral("SELECT min(Task_Id) FROM T_Log")), QStringLiteral("3"));
}

void TestRunLog::olderFileIsMigrated()
{
    // A file as the first version wrote it: tasks but no log.
    QVERIFY(ModDB::InsertTask(
                TaskRecord{0, QStringLiteral("a"), {}, {}, false, false, {}, {}, {}, 0, false, {}})
                .ok());
    // Dropping the log and setting user_version to 1, then closing, makes the next call reopen the
    // file and find the old layout.
    QVERIFY(QSqlQuery(ModDB::GetDB().value).exec(QStringLiteral("DROP TABLE T_Log")));
    QVERIFY(QSqlQuery(ModDB::GetDB().value).exec(QStringLiteral("PRAGMA user_version = 1")));
    ModDB::CloseDB();

    QVERIFY(ModDB::AppendRunLog(record(1, true)).ok());
    QCOMPARE(scalar(QStringLiteral("PRAGMA user_version")),
             QString::number(Schema::currentVersion()));
    QCOMPARE(ModDB::ReadAllTasks().value.size(), 1);
}

QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_run_log.moc"
