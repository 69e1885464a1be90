#include "app/frm_main.h"
#include "engine/task_texts.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QLabel>
#include <QTest>

#include <optional>

// A task that has gone days without a complete backup says so in its row, in
// red, after its last result, and the row follows the clock.
class TestOverdueRow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowTellsOverdue();
};

void TestOverdueRow::rowTellsOverdue()
{
    TempDatabase db;
    TaskRecord task;
    task.Task_Name = QStringLiteral("文档");
    task.Task_TargetType = TaskText::folder();
    task.Task_Target = db.filePath(QStringLiteral("源"));
    task.Task_SavePath = db.filePath(QStringLiteral("备份"));
    task.Task_TimeType = TaskText::timePoints();
    task.Task_Time = QStringLiteral("03:00");
    task.Task_CanRun = true;
    const Result<int> id = ModDB::InsertTask(task);
    QVERIFY2(id.ok(), qPrintable(id.error));
    RunLogRecord logged;
    logged.taskId = id.value;
    logged.taskName = task.Task_Name;
    logged.started = QDateTime(QDate(2024, 3, 5), QTime(3, 0, 1));
    logged.finished = logged.started;
    logged.success = true;
    QVERIFY(ModDB::AppendRunLog(logged).ok());

    // Three days and a minute later: not yet; a day on, overdue.
    ManualClock clock(logged.started.addDays(3).addSecs(-60));
    frmMain window(clock);
    window.show();
    auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
    QVERIFY(status);
    QVERIFY2(!status->text().contains(QStringLiteral("没有完整备份")), qPrintable(status->text()));

    clock.set(logged.started.addDays(4));
    window.service().tick();
    QVERIFY2(status->text().endsWith(QStringLiteral("成功，已 4 天没有完整备份")),
             qPrintable(status->text()));
    QVERIFY2(status->styleSheet().contains(QStringLiteral("rgb(192,0,0)")),
             qPrintable(status->styleSheet()));
}

QTEST_MAIN(TestOverdueRow)
#include "tst_overdue_row.moc"
