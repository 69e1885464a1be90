/*
 * Drives the main window's verify-all action against real backups and checks the summary message,
 * the verification log and the task rows. init builds a temporary database, a source with two
 * files and an empty target folder; backUp runs BackupJob with a ManualClock so that each backup
 * has a known time and its manifest. The test damages one backup by flipping a byte, triggers the
 * action and waits for the single message DialogAnswers collects.
 */
#include "app/frm_main.h"
#include "dialog_answers.h"
#include "engine/backup_job.h"
#include "engine/task_texts.h"
#include "store/task_store.h"
#include "store/verify_log.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTest>

namespace {

// Fixed moment from which backups and the window's clock are offset by whole minutes.
const QDateTime Made(QDate(2026, 12, 14), QTime(10, 0));

void flipFirstByte(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const char first = file.read(1).at(0);
    QVERIFY(file.seek(0));
    // XOR with 0x20 changes one bit, so the byte always differs while the file keeps its size: the
    // check must find changed content, not a changed size.
    QCOMPARE(file.write(QByteArray(1, char(first ^ 0x20))), qint64(1));
}

} // namespace

// 系统 → 校验全部备份: every backup of every task is read against its manifest on the
// worker, the rows show how far each task has come and then what was found, and a
// summary ends it.
class TestCheckAllBackups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyBackupOfEveryTask();
    void nothingToCheck();

private:
    int addTask(const QString& name, bool zip);
    // A backup of the task made by the job itself, so that it has its manifest.
    QString backUp(int taskId, const QString& name, bool zip, int minutes);

    std::unique_ptr<TempDatabase> m_db;
    std::optional<DialogAnswers> m_answers;
};

void TestCheckAllBackups::init()
{
    m_db = std::make_unique<TempDatabase>();
    // Made anew for each test, so its messages start empty.
    m_answers.emplace();
    QVERIFY(writeFile(m_db->filePath(QStringLiteral("源/a.txt")), "some text"));
    QVERIFY(writeFile(m_db->filePath(QStringLiteral("源/子/b.txt")), "more text"));
    QVERIFY(QDir().mkpath(m_db->filePath(QStringLiteral("备"))));
}

void TestCheckAllBackups::cleanup()
{
    // Reset before the database, in the reverse order of init.
    m_answers.reset();
    m_db.reset();
}

int TestCheckAllBackups::addTask(const QString& name, bool zip)
{
    TaskRecord task;
    task.Task_Name = name;
    task.Task_TargetType = TaskText::folder();
    task.Task_Target = m_db->filePath(QStringLiteral("源"));
    task.Task_CanRAR = zip;
    task.Task_SavePath = m_db->filePath(QStringLiteral("备"));
    task.Task_TimeType = TaskText::interval();
    task.Task_Time = QStringLiteral("86400");
    const Result<int> id = ModDB::InsertTask(task);
    // 0 on failure, which the tests' > 0 checks reject.
    return id.ok() ? id.value : 0;
}

QString TestCheckAllBackups::backUp(int taskId, const QString& name, bool zip, int minutes)
{
    // The backup's time is Made plus `minutes`, so two backups of one task made one minute apart
    // get different times.
    const ManualClock clock(Made.addSecs(minutes * 60));
    BackupJob job;
    job.taskId = taskId;
    job.name = name;
    job.targetType = TaskText::folder();
    job.target = m_db->filePath(QStringLiteral("源"));
    job.canRar = zip;
    job.savePath = m_db->filePath(QStringLiteral("备"));
    job.saveDays = 30;
    job.clock = &clock;
    const BackupResult result = job.execute();
    // The path of the finished backup, or empty on failure, which the isEmpty check below catches.
    return result.success ? result.outputPath : QString();
}

void TestCheckAllBackups::everyBackupOfEveryTask()
{
    const int copies = addTask(QStringLiteral("文档"), false);
    const int zips = addTask(QStringLiteral("压缩"), true);
    QVERIFY(copies > 0 && zips > 0);
    const QString older = backUp(copies, QStringLiteral("文档"), false, 0);
    const QString newer = backUp(copies, QStringLiteral("文档"), false, 1);
    const QString zip = backUp(zips, QStringLiteral("压缩"), true, 0);
    QVERIFY(!older.isEmpty() && !newer.isEmpty() && !zip.isEmpty());
    // Only the older copy is damaged; the newer copy and the zip must be found intact.
    flipFirstByte(older + QStringLiteral("/子/b.txt"));

    ManualClock clock(Made.addSecs(3600));
    frmMain window(clock);
    window.show();
    auto* action = window.findChild<QAction*>(QStringLiteral("mnuVerifyAll"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("校验全部备份"));
    action->trigger();

    // The checks run on the worker, so this waits up to 30 s for the one message, the summary.
    QTRY_COMPARE_WITH_TIMEOUT(m_answers->messages.size(), 1, 30000);
    const QString& summary = m_answers->messages.first();
    QVERIFY2(summary.startsWith(QStringLiteral("错误|已校验 3 个备份，其中 1 个已损坏")),
             qPrintable(summary));
    // The summary names the damaged backup's path and not the intact one.
    QVERIFY2(summary.contains(older) && !summary.contains(newer), qPrintable(summary));

    // Each backup's check is in the log, the damage in the task's row.
    const Result<QHash<QString, VerifyLogRecord>> copyChecks = ModDB::VerificationsOf(copies);
    // Two entries keyed by backup path, one per copy of 文档.
    QCOMPARE(copyChecks.value.size(), 2);
    QVERIFY(copyChecks.value.value(older).damaged());
    QCOMPARE(copyChecks.value.value(newer).verdict, VerifyLogRecord::Verdict::Intact);
    QCOMPARE(ModDB::VerificationsOf(zips).value.value(zip).verdict,
             VerifyLogRecord::Verdict::Intact);
    QStringList statuses;
    for (const QLabel* status : window.findChildren<QLabel*>(QStringLiteral("lblStatus")))
        statuses << status->text();
    // Exactly one row shows damage, and none is still shown as in progress once the summary is
    // out.
    QVERIFY2(statuses.filter(QStringLiteral("备份已损坏：")).size() == 1,
             qPrintable(statuses.join(u'\n')));
    QVERIFY2(statuses.filter(QStringLiteral("正在校验")).isEmpty(),
             qPrintable(statuses.join(u'\n')));
}

void TestCheckAllBackups::nothingToCheck()
{
    QVERIFY(addTask(QStringLiteral("文档"), false) > 0);
    ManualClock clock(Made);
    frmMain window(clock);
    window.findChild<QAction*>(QStringLiteral("mnuVerifyAll"))->trigger();
    // With a task but no backup, this prompt is the only message, and it is there right after
    // trigger() with no wait.
    QCOMPARE(m_answers->messages, QStringList{QStringLiteral("提示|还没有任何备份可以校验")});
}

QTEST_MAIN(TestCheckAllBackups)
#include "tst_check_all_backups.moc"
