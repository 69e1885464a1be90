/*
 * Tests TaskBackups on a real tree below savePath/name. Dated day folders hold copies and
 * archives, beside hidden, partial and undated entries that must be left out. The expected list
 * runs newest first by the time in each name, with every path made absolute under the task folder.
 */
#include "engine/task_backups.h"
#include "engine/task_restore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestTaskBackups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyBackupNewestFirst();
};

// Zips and copies of any dated folder, by the time their names give; what is hidden,
// not dated or in a folder that is no day is left out.
void TestTaskBackups::everyBackupNewestFirst()
{
    const QTemporaryDir dir;
    RestoreTask task;
    task.name = QStringLiteral("文档 任务");
    task.savePath = dir.path();
    task.targetType = QStringLiteral("文件夹");
    const QString taskFolder = dir.filePath(task.name);
    // Before the task folder exists the list is empty, not an error.
    QCOMPARE(TaskBackups(task), QStringList());

    const QStringList folders = {
        QStringLiteral("2026-12-13/2026-12-13 09_00_00"),
        QStringLiteral("2026-12-14/2026-12-14"), // one copy a day: from midnight
        QStringLiteral("2026-12-14/2026-12-14 08_00_00"), QStringLiteral("2026-12-14/不是备份"),
        QStringLiteral("旧的/2026-12-15 08_00_00"),
    };
    const QStringList files = {
        QStringLiteral("2026-12-14/2026-12-14 23_59_59.zip"),
        QStringLiteral("2026-12-14/.2026-12-14 23_59_59.zip.b2sum"),
        QStringLiteral("2026-12-14/.2026-12-14 23_00_00.zip.partial"),
        QStringLiteral("2026-12-13/2026-12-13 10_00_00.tar.gz"),
        QStringLiteral("2026-12-13/说明.txt"),
    };
    for (const QString& folder : folders)
        QVERIFY(QDir().mkpath(taskFolder + u'/' + folder));
    for (const QString& file : files) {
        QFile out(taskFolder + u'/' + file);
        QVERIFY(out.open(QIODevice::WriteOnly));
    }

    // The .tar.gz counts as a backup. The folder named by the day alone sorts as midnight, after
    // 08_00_00.
    QStringList expected = {
        QStringLiteral("2026-12-14/2026-12-14 23_59_59.zip"),
        QStringLiteral("2026-12-14/2026-12-14 08_00_00"),
        QStringLiteral("2026-12-14/2026-12-14"),
        QStringLiteral("2026-12-13/2026-12-13 10_00_00.tar.gz"),
        QStringLiteral("2026-12-13/2026-12-13 09_00_00"),
    };
    // "^" matches the start of each string, so replaceInStrings puts the task folder in front of
    // every entry.
    expected.replaceInStrings(QRegularExpression(QStringLiteral("^")), taskFolder + u'/');
    QCOMPARE(TaskBackups(task), expected);
}

QTEST_GUILESS_MAIN(TestTaskBackups)
#include "tst_task_backups.moc"
