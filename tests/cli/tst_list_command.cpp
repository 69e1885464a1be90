/*
 * Tests what ListTasks writes to its out stream, using a scratch database from TempDatabase.
 * exclusionRules stores one task with rules and one without. It then checks the line layout: the
 * first task's line, an optional rules line, the second task's line, and a final newline.
 * damagedBackups records a run and verification results, with real backup files, and checks the
 * status text at the end of each task's line. Both tests require an exit code of 0 and an empty
 * err stream.
 */
#include "cli/list_command.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "store/verify_log.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDateTime>
#include <QTest>
#include <QTextStream>

// --list's exclusion rules: on a line after their task's that no reader of the
// task lines mistakes for one; damaged backups on the task's line.
class TestListCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exclusionRules_data();
    void exclusionRules();
    void damagedBackups();
};

void TestListCommand::exclusionRules_data()
{
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<QString>("shown"); // "" for no line

    QTest::newRow("none") << ""
                          << "";
    QTest::newRow("comments and blank lines only") << "# 临时文件\n\n   \n"
                                                   << "";
    // Worked case: the comment line and blank lines are dropped, and "/缓存/  " loses its trailing
    // spaces. "\#记录" keeps its backslash. The rest are joined with "；" after a tab and "排除：".
    QTest::newRow("rules as written, without comments or blank lines")
        << "# 临时文件\n*.tmp\n\n/缓存/  \n!keep.tmp\n\\#记录"
        << "\t排除：*.tmp；/缓存/；!keep.tmp；\\#记录";
}

void TestListCommand::exclusionRules()
{
    QFETCH(QString, exclude);
    QFETCH(QString, shown);

    TempDatabase database;
    TaskRecord task;
    task.Task_Name = QStringLiteral("文档");
    task.Task_TargetType = QStringLiteral("文件夹");
    task.Task_Target = QStringLiteral("/data/文档");
    task.Task_SavePath = QStringLiteral("/备份");
    task.Task_TimeType = QStringLiteral("时间间隔");
    task.Task_Time = QStringLiteral("3600");
    task.Task_Exclude = exclude;
    // Insert order fixes the order of the output lines. The ids returned here are what each line
    // must start with.
    const Result<int> first = ModDB::InsertTask(task);
    QVERIFY2(first.ok(), qPrintable(first.error));
    // The next task's line comes straight after the rules.
    task.Task_Name = QStringLiteral("照片");
    task.Task_Exclude.clear();
    const Result<int> second = ModDB::InsertTask(task);
    QVERIFY2(second.ok(), qPrintable(second.error));

    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    QCOMPARE(ListTasks(out, err, QDateTime::currentDateTime()), 0);
    out.flush();
    err.flush();
    QCOMPARE(errText, QString());

    QStringList lines = outText.split(u'\n');
    // The output ends with '\n', so splitting it leaves one empty last element. takeLast both
    // checks and removes it.
    QCOMPARE(lines.takeLast(), QString());
    // Without rules there are two lines, the two tasks; with rules, three.
    QCOMPARE(lines.size(), shown.isEmpty() ? 2 : 3);
    QVERIFY2(lines.first().startsWith(QString::number(first.value) + u'\t'), qPrintable(outText));
    // The task keeps its six columns.
    QCOMPARE(lines.first().count(u'\t'), 5);
    if (!shown.isEmpty())
        QCOMPARE(lines.at(1), shown);
    // The second task, which has no rules, must follow at once, with no rules line of its own.
    QVERIFY2(lines.last().startsWith(QString::number(second.value) + u'\t'), qPrintable(outText));
}

void TestListCommand::damagedBackups()
{
    TempDatabase database;
    TaskRecord task;
    task.Task_Name = QStringLiteral("文档");
    task.Task_TargetType = QStringLiteral("文件夹");
    task.Task_Target = QStringLiteral("/data/文档");
    // The save path lies inside the scratch directory, because the lambda below writes real backup
    // files there.
    task.Task_SavePath = database.filePath(QStringLiteral("备份"));
    task.Task_TimeType = QStringLiteral("时间间隔");
    task.Task_Time = QStringLiteral("3600");
    const Result<int> damaged = ModDB::InsertTask(task);
    task.Task_Name = QStringLiteral("照片");
    const Result<int> intact = ModDB::InsertTask(task);
    QVERIFY(damaged.ok() && intact.ok());

    // This time serves three purposes: the run's start and finish, the base for verification
    // times, and the "now" passed to ListTasks.
    const QDateTime made(QDate(2026, 12, 14), QTime(10, 0));
    RunLogRecord run;
    run.taskId = damaged.value;
    run.started = made;
    run.finished = made;
    run.success = true;
    QVERIFY(ModDB::AppendRunLog(run).ok());
    // Writes a file at <save path>/x/<day>/<day>.zip and records a verdict for it, minutes after
    // made, with 3 damaged files. It returns false if either step fails.
    const auto record = [&](int taskId, const QString& day, VerifyLogRecord::Verdict verdict,
                            int minutes) {
        VerifyLogRecord check;
        check.taskId = taskId;
        check.backupPath = task.Task_SavePath + QStringLiteral("/x/%1/%1.zip").arg(day);
        check.verified = made.addSecs(minutes * 60);
        check.verdict = verdict;
        check.damagedFiles = 3;
        return writeFile(check.backupPath, "zip") && ModDB::RecordVerification(check).ok();
    };
    // Two damaged backups for the first task, verified at +1 and +2 minutes. The intact one
    // belongs to the second task.
    QVERIFY(
        record(damaged.value, QStringLiteral("2026-12-12"), VerifyLogRecord::Verdict::Damaged, 1));
    QVERIFY(
        record(damaged.value, QStringLiteral("2026-12-13"), VerifyLogRecord::Verdict::Damaged, 2));
    QVERIFY(
        record(intact.value, QStringLiteral("2026-12-11"), VerifyLogRecord::Verdict::Intact, 3));

    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    QCOMPARE(ListTasks(out, err, made), 0);
    out.flush();
    err.flush();
    QCOMPARE(errText, QString());
    const QStringList lines = outText.split(u'\n');
    // Two task lines plus the empty element after the final newline. Neither task has rules, so
    // there is no rules line.
    QCOMPARE(lines.size(), 3);
    // The last found first, after the last run; the others counted.
    QVERIFY2(lines.at(0).endsWith(
                 QStringLiteral("\t上次 2026-12-14 10:00:00 成功，备份已损坏：%1/x/2026-12-13/"
                                "2026-12-13.zip 中 3 个文件已损坏（另有 1 个备份已损坏）")
                     .arg(task.Task_SavePath)),
             qPrintable(lines.at(0)));
    // The second task has a verification record but no run log, and its line says 尚未备份.
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("\t尚未备份")), qPrintable(lines.at(1)));
}

QTEST_GUILESS_MAIN(TestListCommand)
#include "tst_list_command.moc"
