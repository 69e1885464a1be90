#include "cli/list_command.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QDateTime>
#include <QTest>
#include <QTextStream>

// --list's exclusion rules: on a line after their task's that no reader of the
// task lines mistakes for one.
class TestListCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exclusionRules_data();
    void exclusionRules();
};

void TestListCommand::exclusionRules_data()
{
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<QString>("shown"); // "" for no line

    QTest::newRow("none") << ""
                          << "";
    QTest::newRow("comments and blank lines only") << "# 临时文件\n\n   \n"
                                                   << "";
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
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), shown.isEmpty() ? 2 : 3);
    QVERIFY2(lines.first().startsWith(QString::number(first.value) + u'\t'), qPrintable(outText));
    // The task keeps its six columns.
    QCOMPARE(lines.first().count(u'\t'), 5);
    if (!shown.isEmpty())
        QCOMPARE(lines.at(1), shown);
    QVERIFY2(lines.last().startsWith(QString::number(second.value) + u'\t'), qPrintable(outText));
}

QTEST_GUILESS_MAIN(TestListCommand)
#include "tst_list_command.moc"
