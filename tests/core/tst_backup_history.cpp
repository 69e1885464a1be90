#include "engine/backup_history.h"
#include "engine/backup_history_text.h"
#include "engine/size_text.h"
#include "engine/task_restore.h"
#include "platform/archiver.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString TaskName = QStringLiteral("文档 任务");

} // namespace

// The backups of a task as its history lists them: found on disk, newest first, with
// what the run log tells of each and "未知" where it no longer tells.
class TestBackupHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void listsEveryBackupNewestFirst();
    void eachBackup_data();
    void eachBackup();
    void noBackups();

private:
    QList<BackupHistoryEntry> history() const;
    QString taskFolder() const { return m_save + u'/' + TaskName + u'/'; }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_save;
    QList<MadeBackup> m_made;
};

void TestBackupHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    const QString task = taskFolder();
    m_made.clear();
    const auto made = [this, &task](const QString& backup, bool partial, qint64 files, qint64 bytes,
                                    const char* started, const QString& reason) {
        m_made.append({m_made.size() + 1, task + backup, partial, files, bytes,
                       QDateTime::fromString(QString::fromLatin1(started), Qt::ISODate), reason});
    };
    // Copies the log knows: complete, partial, sharing, and a day's one copy.
    QVERIFY(writeFile(task + QStringLiteral("2024-03-04/2024-03-04 09_00_00/a.txt"), "aaa"));
    made(QStringLiteral("2024-03-04/2024-03-04 09_00_00"), false, 3, 3000, "2024-03-04T09:00:00",
         {});
    QVERIFY(writeFile(task + QStringLiteral("2024-03-05/2024-03-05 14_07_09/a.txt"), "aaa"));
    made(QStringLiteral("2024-03-05/2024-03-05 14_07_09"), true, 1, 3, "2024-03-05T14:07:09",
         QStringLiteral("完成，但有 2 个文件未能备份：“/数据/b”：文件不存在；“/数据/c”：权限不够"));
    QVERIFY(writeFile(task + QStringLiteral("2024-03-05/2024-03-05 15_00_00/a.txt"), "aaa"));
    made(QStringLiteral("2024-03-05/2024-03-05 15_00_00"), false, 9871, 12345678,
         "2024-03-05T15:00:00", QStringLiteral("新写入 1.0 KB，共用 9,870 个未改动的文件"));
    QVERIFY(writeFile(task + QStringLiteral("2024-03-07/2024-03-07/a.txt"), "aaa"));
    made(QStringLiteral("2024-03-07/2024-03-07"), false, 1, 3, "2024-03-07T18:30:05", {});
    // Ones it doesn't: an older copy, and a day's zip.
    QVERIFY(writeFile(task + QStringLiteral("2024-03-01/2024-03-01 08_00_00/子/b.txt"), "bb"));
    QVERIFY(writeFile(task + QStringLiteral("2024-03-01/2024-03-01 08_00_00/c.txt"), "ccccc"));
    QVERIFY(QFile::link(QStringLiteral("c.txt"),
                        task + QStringLiteral("2024-03-01/2024-03-01 08_00_00/link")));
    const QString source = m_dir->filePath(QStringLiteral("源/Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/一.txt"), "1"));
    QVERIFY(writeFile(source + QStringLiteral("/子/二.txt"), "2"));
    QVERIFY(QDir().mkpath(task + QStringLiteral("2024-03-06")));
    QVERIFY(Archiver::PackZip(source, task + QStringLiteral("2024-03-06/2024-03-06.zip")).ok());
    // A file copy of a file task left from before.
    QVERIFY(writeFile(task + QStringLiteral("2024-02-28/2024-02-28 10_00_00.doc"), "report"));
    // Never backups: temporaries, manifests, names without dates.
    QVERIFY(writeFile(task + QStringLiteral("2024-03-05/.2024-03-05 16_00_00.partial/a"), "x"));
    QVERIFY(writeFile(task + QStringLiteral("2024-03-05/.2024-03-05 14_07_09.b2sum"), "x"));
    QVERIFY(writeFile(task + QStringLiteral("2024-03-05/说明.txt"), "x"));
    QVERIFY(writeFile(task + QStringLiteral("旧的/2024-03-05 10_00_00/a.txt"), "x"));
}

QList<BackupHistoryEntry> TestBackupHistory::history() const
{
    RestoreTask task;
    task.id = 1;
    task.name = TaskName;
    task.targetType = QStringLiteral("文件夹");
    task.target = m_dir->filePath(QStringLiteral("源/Docs"));
    task.savePath = m_save;
    return BackupHistory::Of(task, m_made);
}

void TestBackupHistory::listsEveryBackupNewestFirst()
{
    QStringList paths;
    for (const BackupHistoryEntry& entry : history())
        paths.append(entry.path.mid(taskFolder().size()));
    QCOMPARE(paths, (QStringList{QStringLiteral("2024-03-07/2024-03-07"),
                                 QStringLiteral("2024-03-06/2024-03-06.zip"),
                                 QStringLiteral("2024-03-05/2024-03-05 15_00_00"),
                                 QStringLiteral("2024-03-05/2024-03-05 14_07_09"),
                                 QStringLiteral("2024-03-04/2024-03-04 09_00_00"),
                                 QStringLiteral("2024-03-01/2024-03-01 08_00_00"),
                                 QStringLiteral("2024-02-28/2024-02-28 10_00_00.doc")}));
}

void TestBackupHistory::eachBackup_data()
{
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("size"); // "zip" for the zip's own size
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("complete copy") << "2024-03-04/2024-03-04 09_00_00"
                                   << "文件夹"
                                   << "2024-03-04 09:00:00" << SizeText(3000) << "3 个文件"
                                   << "完整";
    QTest::newRow("partial copy")
        << "2024-03-05/2024-03-05 14_07_09"
        << "文件夹"
        << "2024-03-05 14:07:09" << SizeText(3) << "1 个文件"
        << "不完整：2 个文件未能备份：“/数据/b”：文件不存在；“/数据/c”：权限不够";
    QTest::newRow("sharing copy") << "2024-03-05/2024-03-05 15_00_00"
                                  << "文件夹"
                                  << "2024-03-05 15:00:00" << SizeText(12345678) << "9,871 个文件"
                                  << "完整，共用 9,870 个文件";
    QTest::newRow("day copy, its time from the log")
        << "2024-03-07/2024-03-07"
        << "文件夹（每天一份）"
        << "2024-03-07 18:30:05" << SizeText(3) << "1 个文件"
        << "完整";
    // What the log doesn't know is read from the backup itself.
    QTest::newRow("copy the log doesn't know") << "2024-03-01/2024-03-01 08_00_00"
                                               << "文件夹"
                                               << "2024-03-01 08:00:00" << SizeText(7) << "3 个文件"
                                               << "未知";
    QTest::newRow("day zip the log doesn't know") << "2024-03-06/2024-03-06.zip"
                                                  << "压缩（每天一份）"
                                                  << "2024-03-06"
                                                  << "zip"
                                                  << "2 个文件"
                                                  << "未知";
    QTest::newRow("file copy the log doesn't know")
        << "2024-02-28/2024-02-28 10_00_00.doc"
        << "文件"
        << "2024-02-28 10:00:00" << SizeText(6) << "1 个文件"
        << "未知";
}

void TestBackupHistory::eachBackup()
{
    QFETCH(QString, backup);
    QFETCH(QString, kind);
    QFETCH(QString, made);
    QFETCH(QString, size);
    QFETCH(QString, files);
    QFETCH(QString, outcome);

    const QList<BackupHistoryEntry> entries = history();
    const auto found = std::find_if(entries.cbegin(), entries.cend(), [&](const auto& entry) {
        return entry.path == taskFolder() + backup;
    });
    QVERIFY(found != entries.cend());
    BackupHistoryEntry entry = *found;
    BackupHistory::Measure(entry);
    if (size == u"zip")
        size = SizeText(QFileInfo(entry.path).size());
    QCOMPARE(BackupHistoryText::Kind(entry), kind);
    QCOMPARE(BackupHistoryText::Made(entry), made);
    QCOMPARE(BackupHistoryText::Size(entry), size);
    QCOMPARE(BackupHistoryText::Files(entry), files);
    QCOMPARE(BackupHistoryText::Outcome(entry), outcome);
}

void TestBackupHistory::noBackups()
{
    QVERIFY(QDir(taskFolder()).removeRecursively());
    QVERIFY(history().isEmpty());
    // A backup that vanished since the log had it is not listed.
    QVERIFY(QDir().mkpath(taskFolder()));
    QVERIFY(history().isEmpty());
}

QTEST_GUILESS_MAIN(TestBackupHistory)
#include "tst_backup_history.moc"
