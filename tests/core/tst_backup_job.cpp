#include "engine/backup_job.h"
#include "engine/restore_job.h"
#include "engine/restore_search.h"
#include "engine/task_array.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "recording_runner.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime RunTime(QDate(2024, 3, 5), QTime(14, 7, 9));

} // namespace

class TestBackupJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void layout_data();
    void layout();
    void folderCopyHoldsTheContents();
    void zipRecreatesTheSourceWhenExtracted();
    void oneCopyADayIsReplacedWhole_data();
    void oneCopyADayIsReplacedWhole();
    void saveFolderInsideTheSourceIsLeftOut_data();
    void saveFolderInsideTheSourceIsLeftOut();
    void otherTasksBackupsInsideTheSourceAreLeftOut_data();
    void otherTasksBackupsInsideTheSourceAreLeftOut();
    void exclusionRulesLeaveOutAndSaySo_data();
    void exclusionRulesLeaveOutAndSaySo();
    void wrongTypeSourceIsBackedUpAndRestored_data();
    void wrongTypeSourceIsBackedUpAndRestored();
    void failures_data();
    void failures();
    void failureMidCopyLeavesNothingAndKeepsOldBackups_data();
    void failureMidCopyLeavesNothingAndKeepsOldBackups();
    void unreadableSourceFails();
    void successPrunesOldBackups();

private:
    BackupJob job(const QString& targetType, const QString& target, bool zip = false) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    QString m_save;
};

void TestBackupJob::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(RunTime);
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    // As the editor leaves it: a run never makes the save path itself.
    QVERIFY(QDir().mkpath(m_save));
}

BackupJob TestBackupJob::job(const QString& targetType, const QString& target, bool zip) const
{
    BackupJob job;
    job.taskId = 1;
    job.name = QStringLiteral("张三's 文档");
    job.targetType = targetType;
    job.target = target;
    job.canRar = zip;
    job.savePath = m_save;
    job.saveDays = 7;
    job.clock = m_clock.get();
    return job;
}

void TestBackupJob::layout_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("source"); // relative to the temporary folder
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("oneADay");
    QTest::addColumn<QString>("output"); // relative to the dated folder

    QTest::newRow("file with extension")
        << TaskText::file() << "data/报告.doc" << false << false << "2024-03-05 14_07_09.doc";
    QTest::newRow("file without extension")
        << TaskText::file() << "data/README" << false << false << "2024-03-05 14_07_09";
    QTest::newRow("dot only in the folder name")
        << TaskText::file() << "my.data/readme" << false << false << "2024-03-05 14_07_09";
    QTest::newRow("file, one a day")
        << TaskText::file() << "data/a.txt" << false << true << "2024-03-05.txt";
    QTest::newRow("folder") << TaskText::folder() << "data" << false << false
                            << "2024-03-05 14_07_09";
    QTest::newRow("folder zipped")
        << TaskText::folder() << "data" << true << false << "2024-03-05 14_07_09.zip";
    QTest::newRow("file zipped, one a day")
        << TaskText::file() << "data/报告.doc" << true << true << "2024-03-05.zip";
    QTest::newRow("other type") << TaskText::sqlServer() << "data/a.txt" << false << false
                                << "2024-03-05 14_07_09";
}

void TestBackupJob::layout()
{
    QFETCH(QString, targetType);
    QFETCH(QString, source);
    QFETCH(bool, zip);
    QFETCH(bool, oneADay);
    QFETCH(QString, output);

    for (const char* file : {"data/报告.doc", "data/README", "data/a.txt", "my.data/readme"})
        QVERIFY(writeFile(m_dir->filePath(QString::fromUtf8(file)), file));
    BackupJob backup = job(targetType, m_dir->filePath(source), zip);
    backup.overrideIntraDay = oneADay;
    backup.savePath += u'/'; // a trailing separator changes nothing

    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    const QString dated = m_save + QStringLiteral("/张三's 文档/2024-03-05");
    QCOMPARE(entryNames(m_save), QStringList{QStringLiteral("张三's 文档")});
    QCOMPARE(entryNames(dated), backupWithManifest(output));
    QCOMPARE(result.outputPath, dated + u'/' + output);
    QVERIFY(result.files >= 1);
    QVERIFY(result.bytes >= 1);
    QCOMPARE(result.taskId, 1);
    QCOMPARE(result.started, RunTime);
}

void TestBackupJob::folderCopyHoldsTheContents()
{
    const QString source = m_dir->filePath(QStringLiteral("Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(source + QStringLiteral("/子目录/.隐藏 'x'"), "hidden"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/empty")));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), source + QStringLiteral("/link")));

    const BackupResult result = job(TaskText::folder(), source).execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QCOMPARE(snapshotTree(result.outputPath), snapshotTree(source));
    // The link counts as a file, as it does in a zip.
    QCOMPARE(result.files, 3);
}

void TestBackupJob::zipRecreatesTheSourceWhenExtracted()
{
    const QString source = m_dir->filePath(QStringLiteral("Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(source + QStringLiteral("/中文/b.bin"), QByteArray(100000, '\1')));

    const BackupResult result = job(TaskText::folder(), source, true).execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    const QString extracted = m_dir->filePath(QStringLiteral("extracted"));
    QVERIFY(Archiver::Extract(result.outputPath, extracted).ok());
    QCOMPARE(entryNames(extracted), QStringList{QStringLiteral("Docs")});
    QCOMPARE(snapshotTree(extracted + QStringLiteral("/Docs")), snapshotTree(source));
}

void TestBackupJob::oneCopyADayIsReplacedWhole_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("oneADay");
    QTest::newRow("one a day, copy") << false << true;
    QTest::newRow("one a day, zip") << true << true;
    QTest::newRow("two runs in one second") << false << false;
}

void TestBackupJob::oneCopyADayIsReplacedWhole()
{
    QFETCH(bool, zip);
    QFETCH(bool, oneADay);

    const QString source = m_dir->filePath(QStringLiteral("Docs"));
    QVERIFY(writeFile(source + QStringLiteral("/old.txt"), "old"));
    QVERIFY(writeFile(source + QStringLiteral("/same.txt"), "first"));
    BackupJob backup = job(TaskText::folder(), source, zip);
    backup.overrideIntraDay = oneADay;
    const BackupResult first = backup.execute();
    QVERIFY2(first.success, qPrintable(first.reason));

    QVERIFY(QFile::remove(source + QStringLiteral("/old.txt")));
    QVERIFY(writeFile(source + QStringLiteral("/same.txt"), "second"));
    if (oneADay)
        m_clock->advanceSeconds(3600);
    const BackupResult second = backup.execute();
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.outputPath, first.outputPath);

    // Only the finished copy, nothing left of the first or of a temporary.
    const QString dated = QFileInfo(first.outputPath).path();
    QCOMPARE(entryNames(dated), backupWithManifest(QFileInfo(first.outputPath).fileName()));
    QString copy = first.outputPath;
    if (zip) {
        copy = m_dir->filePath(QStringLiteral("extracted"));
        QVERIFY(Archiver::Extract(first.outputPath, copy).ok());
        copy += QStringLiteral("/Docs");
    }
    QCOMPARE(snapshotTree(copy), snapshotTree(source));
}

void TestBackupJob::saveFolderInsideTheSourceIsLeftOut_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestBackupJob::saveFolderInsideTheSourceIsLeftOut()
{
    QFETCH(bool, zip);
    const QString source = m_dir->filePath(QStringLiteral("home"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    BackupJob backup = job(TaskText::folder(), source, zip);
    backup.savePath = source + QStringLiteral("/备份");
    QVERIFY(writeFile(backup.savePath + QStringLiteral("/other/b.txt"), "b"));

    const BackupResult first = backup.execute();
    QVERIFY2(first.success, qPrintable(first.reason));
    m_clock->advanceSeconds(1);
    const BackupResult second = backup.execute();
    QVERIFY2(second.success, qPrintable(second.reason));

    QString copy = second.outputPath;
    if (zip) {
        copy = m_dir->filePath(QStringLiteral("extracted"));
        QVERIFY(Archiver::Extract(second.outputPath, copy).ok());
        copy += QStringLiteral("/home");
    }
    const auto tree = snapshotTree(copy);
    QVERIFY(tree.contains(QStringLiteral("a.txt")));
    QVERIFY(tree.contains(QStringLiteral("备份/other/b.txt")));
    QVERIFY(!tree.contains(QStringLiteral("备份/张三's 文档")));
}

void TestBackupJob::otherTasksBackupsInsideTheSourceAreLeftOut_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestBackupJob::otherTasksBackupsInsideTheSourceAreLeftOut()
{
    QFETCH(bool, zip);
    // Home is backed up into home/备份, where a task for its documents keeps its backups too.
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QVERIFY(writeFile(home + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(home + QStringLiteral("/文档/b.txt"), "b"));
    const QString save = home + QStringLiteral("/备份");
    QVERIFY(writeFile(save + QStringLiteral("/other/c.txt"), "not a task's folder"));
    TaskRecord homeRow{1,    QStringLiteral("家"), TaskText::folder(),     home, zip,   true,
                       save, TaskText::interval(), QStringLiteral("3600"), 7,    false, {}};
    TaskRecord docsRow{2,
                       QStringLiteral("文档"),
                       TaskText::folder(),
                       home + QStringLiteral("/文档"),
                       zip,
                       true,
                       save,
                       TaskText::interval(),
                       QStringLiteral("3600"),
                       7,
                       false,
                       {}};
    RecordingRunner runner;
    TaskArray tasks(*m_clock, runner);
    tasks.LoadTasks({homeRow, docsRow});

    tasks.at(1).Run();
    tasks.at(0).Run();
    m_clock->advanceSeconds(1);
    tasks.at(0).Run();
    QCOMPARE(runner.taskIds(), (QList<int>{2, 1, 1}));
    BackupResult last;
    for (const BackupJob& job : std::as_const(runner.jobs)) {
        last = job.execute();
        QVERIFY2(last.success, qPrintable(last.reason));
    }

    QString copy = last.outputPath;
    if (zip) {
        copy = m_dir->filePath(QStringLiteral("extracted"));
        QVERIFY(Archiver::Extract(last.outputPath, copy).ok());
        copy += QStringLiteral("/home");
    }
    const QStringList paths = snapshotTree(copy).keys();
    QVERIFY(paths.contains(QStringLiteral("a.txt")));
    QVERIFY(paths.contains(QStringLiteral("文档/b.txt")));
    QVERIFY(paths.contains(QStringLiteral("备份/other/c.txt")));
    for (const QString& path : paths)
        QVERIFY2(!path.startsWith(QStringLiteral("备份/家")) &&
                     !path.startsWith(QStringLiteral("备份/文档")),
                 qPrintable(path));
}

void TestBackupJob::exclusionRulesLeaveOutAndSaySo_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

// What the task's rules match is left out with all it holds; the backup is
// complete all the same, prunes, and counts what the rules took.
void TestBackupJob::exclusionRulesLeaveOutAndSaySo()
{
    QFETCH(bool, zip);
    const QString source = m_dir->filePath(QStringLiteral("home"));
    for (const char* path : {"a.txt", "b.tmp", "keep.tmp", "node_modules/x.js", "src/node_modules",
                             "缓存/c", "sub/缓存/d", "sub/.cache/e"})
        QVERIFY(writeFile(source + u'/' + QString::fromUtf8(path), path));
    BackupJob backup = job(TaskText::folder(), source, zip);
    backup.exclude = QStringLiteral("# 缓存和临时文件\n*.tmp\n!keep.tmp\nnode_modules/\n"
                                    "/缓存\r\n**/.cache/\n");
    const QString expired = m_save + QStringLiteral("/张三's 文档/2024-01-01");
    QVERIFY(writeFile(expired + QStringLiteral("/old"), "expired"));
    QVERIFY(writeFile(m_save + QStringLiteral("/张三's 文档/2024-03-04/old"), "the newest"));

    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QVERIFY(!result.partial());
    QCOMPARE(result.excludedByRule, 4);
    QCOMPARE(result.reason, QStringLiteral("已按排除规则跳过 4 项"));
    QVERIFY(!QFileInfo::exists(expired));

    QString copy = result.outputPath;
    if (zip) {
        copy = m_dir->filePath(QStringLiteral("extracted"));
        QVERIFY(Archiver::Extract(result.outputPath, copy).ok());
        copy += QStringLiteral("/home");
    }
    QStringList files;
    const QMap<QString, QByteArray> tree = snapshotTree(copy);
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry) {
        if (entry.value() != "<dir>")
            files.append(entry.key());
    }
    QCOMPARE(files,
             (QStringList{QStringLiteral("a.txt"), QStringLiteral("keep.tmp"),
                          QStringLiteral("src/node_modules"), QStringLiteral("sub/缓存/d")}));
}

void TestBackupJob::wrongTypeSourceIsBackedUpAndRestored_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("source"); // relative to the temporary folder
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("output"); // relative to the dated folder

    // The declared type names the copy; what is there is what gets copied.
    QTest::newRow("file task, a folder there")
        << TaskText::file() << "data/报告.doc" << false << "2024-03-05 14_07_09.doc";
    QTest::newRow("file task zipped, a folder there")
        << TaskText::file() << "data/报告.doc" << true << "2024-03-05 14_07_09.zip";
    QTest::newRow("folder task, a file there")
        << TaskText::folder() << "data/a.txt" << false << "2024-03-05 14_07_09";
    QTest::newRow("folder task zipped, a file there")
        << TaskText::folder() << "data/a.txt" << true << "2024-03-05 14_07_09.zip";
}

void TestBackupJob::wrongTypeSourceIsBackedUpAndRestored()
{
    QFETCH(QString, targetType);
    QFETCH(QString, source);
    QFETCH(bool, zip);
    QFETCH(QString, output);

    const QString target = m_dir->filePath(source);
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/报告.doc/第一章.txt")), "一"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/报告.doc/图/1.png")), "png"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/a.txt")), "a file"));
    const auto original = snapshotTree(m_dir->filePath(QStringLiteral("data")));

    const BackupJob backup = job(targetType, target, zip);
    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    const QString dated = m_save + QStringLiteral("/张三's 文档/2024-03-05");
    QCOMPARE(entryNames(dated), backupWithManifest(output));

    // What the restore proposes brings the target back as it was.
    RestoreJob restore;
    restore.targetType = targetType;
    restore.target = target;
    restore.compressed = zip;
    restore.savePath = m_save;
    restore.taskName = backup.name;
    restore.restoreFolder = RestoreSearch::DefaultRestorePath(targetType, target);
    restore.backupPath = RestoreSearch::DefaultBackupPath(
        m_save, backup.name, targetType, RestoreSearch::BackupExtension(zip, targetType, target));
    QCOMPARE(restore.backupPath, dated + u'/' + output);
    QVERIFY(QFileInfo(target).isDir() ? QDir(target).removeRecursively() : QFile::remove(target));
    const TransferResult restored = restore.execute();
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    QCOMPARE(snapshotTree(m_dir->filePath(QStringLiteral("data"))), original);
}

void TestBackupJob::failures_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reasonPart");

    QTest::newRow("missing source") << TaskText::folder() << "gone"
                                    << "任务"
                                    << "gone";
    QTest::newRow("name with a separator") << TaskText::folder() << "data"
                                           << "a/b"
                                           << "a/b";
    QTest::newRow("name dot dot") << TaskText::folder() << "data"
                                  << ".."
                                  << "..";
    QTest::newRow("save path through a file") << TaskText::folder() << "data"
                                              << "任务"
                                              << "file";
}

void TestBackupJob::failures()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(QString, name);
    QFETCH(QString, reasonPart);

    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/a.txt")), "a"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("file")), "f"));
    BackupJob backup = job(targetType, m_dir->filePath(target));
    backup.name = name;
    if (reasonPart == QStringLiteral("file"))
        backup.savePath = m_dir->filePath(QStringLiteral("file/sub"));

    const BackupResult result = backup.execute();
    QVERIFY(!result.success);
    QVERIFY2(result.reason.contains(reasonPart), qPrintable(result.reason));
    QVERIFY(result.outputPath.isEmpty());
    QCOMPARE(entryNames(m_save), QStringList());
}

void TestBackupJob::failureMidCopyLeavesNothingAndKeepsOldBackups_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestBackupJob::failureMidCopyLeavesNothingAndKeepsOldBackups()
{
    QFETCH(bool, zip);
    // A small disk that fills up halfway through the backup.
    QVERIFY(QDir().mkpath(m_save));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=1m"), QStringLiteral("tmpfs"), m_save}) != 0)
        QSKIP("needs a small tmpfs, which only root can mount");
    const auto unmount =
        qScopeGuard([this] { QProcess::execute(QStringLiteral("umount"), {m_save}); });

    const QString source = m_dir->filePath(QStringLiteral("data"));
    for (int i = 0; i < 4; ++i) {
        QByteArray random(512 * 1024, Qt::Uninitialized);
        for (char& byte : random)
            byte = static_cast<char>(QRandomGenerator::global()->generate());
        QVERIFY(writeFile(source + QStringLiteral("/%1.bin").arg(i), random));
    }
    BackupJob backup = job(TaskText::folder(), source, zip);
    backup.saveDays = 0;
    const QString task = m_save + QStringLiteral("/张三's 文档");
    QVERIFY(writeFile(task + QStringLiteral("/2024-01-01/old.zip"), "old"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-05/earlier.zip"), "earlier"));

    const BackupResult result = backup.execute();
    QVERIFY(!result.success);
    QVERIFY2(result.reason.contains(QStringLiteral("磁盘空间不足")), qPrintable(result.reason));
    // No partial copy, and the failed run pruned nothing.
    QCOMPARE(entryNames(task + QStringLiteral("/2024-03-05")),
             QStringList{QStringLiteral("earlier.zip")});
    QVERIFY(QFile::exists(task + QStringLiteral("/2024-01-01/old.zip")));
}

void TestBackupJob::unreadableSourceFails()
{
    // Write-only to everyone, root included.
    const QString unreadable = QStringLiteral("/sys/bus/pci/rescan");
    QFile probe(unreadable);
    if (!QFileInfo::exists(unreadable) || probe.open(QIODevice::ReadOnly))
        QSKIP("no write-only kernel file here");
    for (const bool zip : {false, true}) {
        const BackupResult result = job(TaskText::file(), unreadable, zip).execute();
        QVERIFY(!result.success);
        QVERIFY2(result.reason.contains(unreadable), qPrintable(result.reason));
    }
    QVERIFY(entryNames(m_save + QStringLiteral("/张三's 文档")).isEmpty());
}

void TestBackupJob::successPrunesOldBackups()
{
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/a.txt")), "a"));
    BackupJob backup = job(TaskText::folder(), m_dir->filePath(QStringLiteral("data")));
    backup.saveDays = 1;
    const QString task = m_save + QStringLiteral("/张三's 文档");
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-03/x"), "x"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-04/x"), "x"));

    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QCOMPARE(entryNames(task),
             (QStringList{QStringLiteral("2024-03-04"), QStringLiteral("2024-03-05")}));
}

QTEST_GUILESS_MAIN(TestBackupJob)
#include "tst_backup_job.moc"
