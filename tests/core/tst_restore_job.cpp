#include "engine/backup_job.h"
#include "engine/restore_job.h"
#include "engine/restore_search.h"
#include "engine/task_texts.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString TaskName = QStringLiteral("文档 任务");
// Another task beside it in the same save path, and one in a save path of its own
// that has made no backup yet.
const QString OtherTask = QStringLiteral("其他 任务");
const QString ThirdTask = QStringLiteral("第三 任务");

} // namespace

class TestRestoreJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void roundTrip_data();
    void roundTrip();
    void restoreFolderWithOrWithoutSlash_data();
    void restoreFolderWithOrWithoutSlash();
    void failures_data();
    void failures();
    void refusals_data();
    void refusals();
    void symlinkedDestination_data();
    void symlinkedDestination();
    void fullDiskFails_data();
    void fullDiskFails();
    void backupNames_data();
    void backupNames();
    void destinationRefusals_data();
    void destinationRefusals();
    void linkLeadingNowhere_data();
    void linkLeadingNowhere();

private:
    void makeSource();
    BackupResult backUp(const QString& targetType, const QString& target, bool zip,
                        bool oneADay = false, const QString& name = TaskName);
    // What the restore window proposes for the task, as a job.
    RestoreJob proposedRestore(const QString& targetType, const QString& target, bool zip) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    QString m_data;
    QString m_save;
};

void TestRestoreJob::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    m_data = m_dir->filePath(QStringLiteral("数据"));
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    // As the editor leaves it: a run never makes the save path itself.
    QVERIFY(QDir().mkpath(m_save));
}

void TestRestoreJob::makeSource()
{
    const QString docs = m_data + QStringLiteral("/Docs");
    QVERIFY(writeFile(docs + QStringLiteral("/a.txt"), "a long first version"));
    QVERIFY(writeFile(docs + QStringLiteral("/子目录/b 'x'.bin"), QByteArray(70000, '\7')));
    QVERIFY(writeFile(docs + QStringLiteral("/子目录/.hidden"), "h"));
    QVERIFY(QDir().mkpath(docs + QStringLiteral("/empty")));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), docs + QStringLiteral("/link")));
    QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), "report, first version"));
}

BackupResult TestRestoreJob::backUp(const QString& targetType, const QString& target, bool zip,
                                    bool oneADay, const QString& name)
{
    BackupJob job;
    job.taskId = name == TaskName ? 1 : 2;
    job.name = name;
    job.targetType = targetType;
    job.target = target;
    job.canRar = zip;
    job.savePath = m_save;
    job.overrideIntraDay = oneADay;
    job.saveDays = 7;
    job.clock = m_clock.get();
    return job.execute();
}

RestoreJob TestRestoreJob::proposedRestore(const QString& targetType, const QString& target,
                                           bool zip) const
{
    RestoreJob job;
    job.targetType = targetType;
    job.target = target;
    job.compressed = zip;
    job.savePath = m_save;
    job.taskName = TaskName;
    job.restoreFolder = RestoreSearch::DefaultRestorePath(targetType, target);
    job.backupPath = RestoreSearch::DefaultBackupPath(
        m_save, TaskName, targetType, RestoreSearch::BackupExtension(zip, targetType, target));
    job.taskFolders = {{1, TaskName, m_save + u'/' + TaskName + u'/'},
                       {2, OtherTask, m_save + u'/' + OtherTask + u'/'},
                       {3, ThirdTask, m_dir->filePath(QStringLiteral("别处/")) + ThirdTask + u'/'}};
    return job;
}

void TestRestoreJob::roundTrip_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target"); // below the data folder
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("oneADay");

    QTest::newRow("folder copy") << TaskText::folder() << "Docs" << false << false;
    QTest::newRow("folder copy, one a day") << TaskText::folder() << "Docs" << false << true;
    QTest::newRow("folder zip") << TaskText::folder() << "Docs" << true << false;
    QTest::newRow("file copy") << TaskText::file() << "报告.doc" << false << false;
    QTest::newRow("file copy, one a day") << TaskText::file() << "报告.doc" << false << true;
    QTest::newRow("file zip") << TaskText::file() << "报告.doc" << true << false;
}

void TestRestoreJob::roundTrip()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(bool, zip);
    QFETCH(bool, oneADay);

    makeSource();
    const QString source = m_data + u'/' + target;
    const auto original = snapshotTree(m_data);
    // An older backup that must not be the one proposed.
    m_clock->set(QDateTime(QDate(2024, 3, 4), QTime(9, 0)));
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "stale"));
    QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), "stale"));
    QVERIFY(backUp(targetType, source, zip, oneADay).success);
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "a long first version"));
    QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), "report, first version"));
    m_clock->set(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    const BackupResult backup = backUp(targetType, source, zip, oneADay);
    QVERIFY2(backup.success, qPrintable(backup.reason));

    // Changed (shorter), deleted and re-linked since the backup.
    if (targetType == TaskText::file()) {
        QVERIFY(writeFile(source, "y"));
    } else {
        QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "x"));
        QVERIFY(QDir(source + QStringLiteral("/子目录")).removeRecursively());
        QVERIFY(QDir().rmdir(source + QStringLiteral("/empty")));
        QVERIFY(QFile::remove(source + QStringLiteral("/link")));
        QVERIFY(QFile::link(QStringLiteral("elsewhere"), source + QStringLiteral("/link")));
    }

    const RestoreJob restore = proposedRestore(targetType, source, zip);
    QCOMPARE(restore.backupPath, backup.outputPath);
    QCOMPARE(restore.restoreFolder, m_data);
    const TransferResult result = restore.execute();
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(result.files >= 1);

    QCOMPARE(snapshotTree(m_data), original);
}

void TestRestoreJob::restoreFolderWithOrWithoutSlash_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("typed"); // the restore folder, below the temporary folder
    QTest::newRow("zip") << true << "恢复";
    QTest::newRow("zip, typed with /") << true << "恢复/";
    QTest::newRow("zip, new nested folder") << true << "新/恢复/";
    QTest::newRow("copy") << false << "恢复";
    QTest::newRow("copy, typed with /") << false << "恢复/";
}

void TestRestoreJob::restoreFolderWithOrWithoutSlash()
{
    QFETCH(bool, zip);
    QFETCH(QString, typed);

    makeSource();
    const QString source = m_data + QStringLiteral("/Docs");
    const BackupResult backup = backUp(TaskText::folder(), source, zip);
    QVERIFY2(backup.success, qPrintable(backup.reason));

    RestoreJob restore = proposedRestore(TaskText::folder(), source, zip);
    restore.restoreFolder = m_dir->filePath(typed);
    const TransferResult result = restore.execute();
    QVERIFY2(result.ok(), qPrintable(result.error));
    const QString folder = m_dir->filePath(typed.chopped(typed.endsWith(u'/') ? 1 : 0));
    QCOMPARE(entryNames(folder), QStringList{QStringLiteral("Docs")});
    QCOMPARE(snapshotTree(folder + QStringLiteral("/Docs")), snapshotTree(source));
}

void TestRestoreJob::failures_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("backup"); // below the temporary folder; "" stays empty
    QTest::addColumn<QString>("folder"); // the same
    QTest::addColumn<QString>("reasonPart");

    const QString file = TaskText::file();
    const QString folder = TaskText::folder();
    QTest::newRow("missing backup") << folder << true << "gone.zip"
                                    << "恢复"
                                    << "gone.zip";
    QTest::newRow("missing copy folder") << folder << false << "gone"
                                         << "恢复"
                                         << "gone";
    QTest::newRow("no backup chosen") << folder << true << ""
                                      << "恢复"
                                      << "没有选择";
    QTest::newRow("not a zip") << folder << true << "garbage.zip"
                               << "恢复"
                               << "garbage.zip";
    QTest::newRow("cut-off zip") << folder << true << "half.zip"
                                 << "恢复"
                                 << "half.zip";
    QTest::newRow("folder given as a zip") << folder << true << "2024-03-05 10_00_00"
                                           << "恢复"
                                           << "是文件夹，不是压缩的备份文件";
    // A copy of either kind is restored, but never over an entry of the other kind.
    QTest::newRow("folder copy where the file is") << file << false << "2024-03-05 10_00_00.doc"
                                                   << "数据"
                                                   << "是文件夹的备份";
    QTest::newRow("file copy where the folder is") << folder << false << "2024-03-05 11_00_00"
                                                   << "数据"
                                                   << "不是文件夹的备份";
    QTest::newRow("no restore folder") << folder << true << "good.zip"
                                       << ""
                                       << "没有设置";
    QTest::newRow("restore folder is a file") << folder << true << "good.zip"
                                              << "plain.txt"
                                              << "plain.txt";
    QTest::newRow("zip through a file") << folder << true << "good.zip"
                                        << "plain.txt/sub"
                                        << "plain.txt";
    QTest::newRow("copy through a file") << file << false << "2024-03-05.doc"
                                         << "plain.txt/sub"
                                         << "plain.txt";
    QTest::newRow("folder copy onto a file") << folder << false << "2024-03-05 10_00_00"
                                             << "holder"
                                             << "Docs";
}

void TestRestoreJob::failures()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zip);
    QFETCH(QString, backup);
    QFETCH(QString, folder);
    QFETCH(QString, reasonPart);

    makeSource();
    // Incompressible, so cutting the archive in half cuts into file data.
    QByteArray random(256 * 1024, Qt::Uninitialized);
    for (char& byte : random)
        byte = static_cast<char>(QRandomGenerator::global()->generate());
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/random.bin"), random));
    const BackupResult good = backUp(TaskText::folder(), m_data + QStringLiteral("/Docs"), true);
    QVERIFY(QFile::copy(good.outputPath, m_dir->filePath(QStringLiteral("good.zip"))));
    const QByteArray zipBytes = readFile(good.outputPath);
    QVERIFY(
        writeFile(m_dir->filePath(QStringLiteral("half.zip")), zipBytes.left(zipBytes.size() / 2)));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("garbage.zip")), QByteArray(4096, 'z')));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("2024-03-05 10_00_00/a.txt")), "copy"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("2024-03-05 10_00_00.doc/a.txt")), "copy"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("2024-03-05 11_00_00")), "file copy"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("2024-03-05.doc")), "doc"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("plain.txt")), "plain"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("holder/Docs")), "a file, not a folder"));

    RestoreJob restore;
    restore.targetType = targetType;
    restore.target = m_data + (targetType == TaskText::file() ? QStringLiteral("/报告.doc")
                                                              : QStringLiteral("/Docs"));
    restore.compressed = zip;
    restore.backupPath = backup.isEmpty() ? QString() : m_dir->filePath(backup);
    restore.restoreFolder = folder.isEmpty() ? QString() : m_dir->filePath(folder);
    const TransferResult result = restore.execute();
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(reasonPart), qPrintable(result.error));
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("plain.txt"))), QByteArray("plain"));
}

void TestRestoreJob::refusals_data()
{
    QTest::addColumn<bool>("zipBackup"); // how the task backed up
    QTest::addColumn<bool>("zip");       // how it is restored
    QTest::addColumn<QString>("backup"); // below the temporary folder
    QTest::addColumn<QString>("reasonPart");

    const QString own = QStringLiteral("备份 盘/") + TaskName;
    const QString other = QStringLiteral("备份 盘/") + OtherTask;
    const QString day = QStringLiteral("/2024-03-05");
    const QString copy = own + day + QStringLiteral("/2024-03-05 14_07_09");
    QTest::newRow("task folder") << false << false << own << "是任务文件夹";
    QTest::newRow("task folder, typed with /") << false << false << own + u'/' << "是任务文件夹";
    QTest::newRow("task folder through a link") << false << false << "任务 链接"
                                                << "是任务文件夹";
    QTest::newRow("dated folder") << false << false << own + day << "是存放一天备份的日期文件夹";
    QTest::newRow("dated folder, typed with /")
        << false << false << own + day + u'/' << "是存放一天备份的日期文件夹";
    QTest::newRow("folder where a zip is expected") << false << true << copy << "不是压缩的备份";
    QTest::newRow("zip where a folder copy is expected")
        << true << false << copy + QStringLiteral(".zip") << "不是本任务的备份";
    // Restored as copies, these would put every task's dated folders among the user's files.
    QTest::newRow("save path") << false << false << "备份 盘"
                               << "中有任务“文档 任务”的任务文件夹";
    QTest::newRow("save path through a link") << false << false << "备份 链接"
                                              << "中有任务“文档 任务”的任务文件夹";
    QTest::newRow("folder above the save path") << false << false << "."
                                                << "中有任务“文档 任务”的任务文件夹";
    QTest::newRow("another task's folder")
        << false << false << other << "是任务“其他 任务”的任务文件夹";
    QTest::newRow("another task's dated folder")
        << false << false << other + day << "是任务“其他 任务”存放一天备份的日期文件夹";
    QTest::newRow("save path of a task with no backup yet") << false << false << "别处"
                                                            << "中有任务“第三 任务”的任务文件夹";
}

void TestRestoreJob::refusals()
{
    QFETCH(bool, zipBackup);
    QFETCH(bool, zip);
    QFETCH(QString, backup);
    QFETCH(QString, reasonPart);

    makeSource();
    const QString source = m_data + QStringLiteral("/Docs");
    const BackupResult made = backUp(TaskText::folder(), source, zipBackup);
    QVERIFY2(made.success, qPrintable(made.reason));
    const BackupResult others = backUp(TaskText::folder(), source, false, false, OtherTask);
    QVERIFY2(others.success, qPrintable(others.reason));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("别处"))));
    QVERIFY(QFile::link(m_save + u'/' + TaskName, m_dir->filePath(QStringLiteral("任务 链接"))));
    QVERIFY(QFile::link(m_save, m_dir->filePath(QStringLiteral("备份 链接"))));
    // Changed since the backup: a wrong restore would overwrite it.
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "changed"));

    RestoreJob restore = proposedRestore(TaskText::folder(), source, zip);
    restore.backupPath = m_dir->filePath(backup);
    const auto before = snapshotTree(m_dir->path());
    const TransferResult result = restore.execute();
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(reasonPart), qPrintable(result.error));
    QVERIFY2(result.error.contains(restore.backupPath), qPrintable(result.error));
    QCOMPARE(snapshotTree(m_dir->path()), before);
}

void TestRestoreJob::symlinkedDestination_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target"); // a link in the data folder to the real one
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("realGone"); // the link points to nothing now

    const QString file = TaskText::file();
    const QString folder = TaskText::folder();
    QTest::newRow("file copy") << file << "报告.doc" << false << false;
    QTest::newRow("folder copy") << folder << "Docs" << false << false;
    QTest::newRow("file zip") << file << "报告.doc" << true << false;
    QTest::newRow("folder zip") << folder << "Docs" << true << false;
    QTest::newRow("file copy, file gone") << file << "报告.doc" << false << true;
    QTest::newRow("folder copy, folder gone") << folder << "Docs" << false << true;
}

void TestRestoreJob::symlinkedDestination()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(bool, zip);
    QFETCH(bool, realGone);

    makeSource();
    const QString source = m_data + u'/' + target;
    const auto original = snapshotTree(m_data);
    const BackupResult backup = backUp(targetType, source, zip);
    QVERIFY2(backup.success, qPrintable(backup.reason));

    // The data moves to another disk and a link takes its place.
    const QString realFolder = m_dir->filePath(QStringLiteral("真实 位置"));
    QVERIFY(QDir().mkpath(realFolder));
    const QString real = realFolder + u'/' + target;
    QVERIFY(QDir().rename(source, real));
    QVERIFY(QFile::link(QStringLiteral("../真实 位置/") + target, source));
    if (realGone) {
        QVERIFY(targetType == TaskText::file() ? QFile::remove(real)
                                               : QDir(real).removeRecursively());
    } else if (targetType == TaskText::file()) {
        QVERIFY(writeFile(real, "y"));
    } else {
        QVERIFY(writeFile(real + QStringLiteral("/a.txt"), "x"));
        QVERIFY(QDir(real + QStringLiteral("/子目录")).removeRecursively());
    }
    const auto linked = snapshotTree(m_data);

    const TransferResult result = proposedRestore(targetType, source, zip).execute();
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(snapshotTree(m_data), linked);
    // The real data is back as it was backed up.
    QMap<QString, QByteArray> expected;
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        if (it.key() == target || it.key().startsWith(target + u'/'))
            expected.insert(it.key(), it.value());
    }
    QCOMPARE(snapshotTree(realFolder), expected);
}

void TestRestoreJob::fullDiskFails_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zip");
    QTest::newRow("file copy") << TaskText::file() << false;
    QTest::newRow("folder copy") << TaskText::folder() << false;
    QTest::newRow("folder zip") << TaskText::folder() << true;
}

void TestRestoreJob::fullDiskFails()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zip);
    const bool folder = targetType == TaskText::folder();
    const QString source = m_data + (folder ? QStringLiteral("/Docs") : QStringLiteral("/大.bin"));
    // Together more than the small disk holds, each less than half of it.
    QMap<QString, QByteArray> fresh;
    for (int i = 0; i < (folder ? 4 : 1); ++i) {
        QByteArray random(folder ? 512 * 1024 : 1536 * 1024, Qt::Uninitialized);
        for (char& byte : random)
            byte = static_cast<char>(QRandomGenerator::global()->generate());
        const QString name =
            folder ? QStringLiteral("Docs/%1.bin").arg(i) : QStringLiteral("大.bin");
        fresh.insert(name, random);
        QVERIFY(writeFile(m_data + u'/' + name, random));
    }
    const BackupResult backup = backUp(targetType, source, zip);
    QVERIFY2(backup.success, qPrintable(backup.reason));

    // A small disk: the restore sees before its first write that it can't hold the
    // backup.
    const QString small = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=1m"), QStringLiteral("tmpfs"), small}) != 0)
        QSKIP("needs a small tmpfs, which only root can mount");
    const auto unmount =
        qScopeGuard([small] { QProcess::execute(QStringLiteral("umount"), {small}); });
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it)
        QVERIFY(writeFile(small + u'/' + it.key(), "old " + it.key().toUtf8()));

    RestoreJob restore = proposedRestore(targetType, source, zip);
    restore.restoreFolder = small;
    const TransferResult result = restore.execute();
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(QStringLiteral("空间不足")), qPrintable(result.error));
    // Each file is its old or its complete new version, and some stayed old.
    const auto after = snapshotTree(small);
    int old = 0;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        const QByteArray content = after.value(it.key());
        if (content == "old " + it.key().toUtf8())
            ++old;
        else
            QVERIFY2(content == it.value(), qPrintable(it.key()));
    }
    QVERIFY(old >= 1);
    QCOMPARE(after.size(), fresh.size() + (folder ? 1 : 0));
}

void TestRestoreJob::backupNames_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zipBackup");     // what the bytes are
    QTest::addColumn<bool>("zip");           // how they are restored
    QTest::addColumn<QString>("name");       // of the backup chosen, "link" for a link to it
    QTest::addColumn<QString>("reasonPart"); // "" when it is restored

    const QString file = TaskText::file();
    const QString folder = TaskText::folder();
    // Copied over the user's file, an archive's bytes would replace the report.
    QTest::newRow("zip for a file copy") << file << true << false << "2024-03-05 14_07_09.zip"
                                         << "不是本任务的备份";
    QTest::newRow("copy of another file") << file << false << false << "2024-03-05 14_07_09.xls"
                                          << "不是本任务的备份";
    QTest::newRow("a file named as the target") << file << false << false << "报告.doc"
                                                << "不是本任务的备份";
    QTest::newRow("zip for a folder copy") << folder << true << false << "2024-03-05 14_07_09.zip"
                                           << "不是本任务的备份";
    QTest::newRow("copy for a zip") << file << false << true << "2024-03-05 14_07_09.doc"
                                    << "不是压缩的备份文件";
    QTest::newRow("day copy") << file << false << false << "2024-03-05.doc"
                              << "";
    QTest::newRow("link to a copy") << file << false << false << "link"
                                    << "";
    QTest::newRow("zip named otherwise") << file << true << true << "旧 备份.ZIP"
                                         << "";
    QTest::newRow("rar") << file << true << true << "旧 备份.rar"
                         << "";
}

void TestRestoreJob::backupNames()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zipBackup);
    QFETCH(bool, zip);
    QFETCH(QString, name);
    QFETCH(QString, reasonPart);

    makeSource();
    const QString source = m_data + (targetType == TaskText::file() ? QStringLiteral("/报告.doc")
                                                                    : QStringLiteral("/Docs"));
    const auto original = snapshotTree(m_data);
    const BackupResult made = backUp(targetType, source, zipBackup);
    QVERIFY2(made.success, qPrintable(made.reason));
    const QString chosen = m_dir->filePath(QStringLiteral("选/") + name);
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("选"))));
    QVERIFY(name == QStringLiteral("link") ? QFile::link(made.outputPath, chosen)
                                           : QFile::rename(made.outputPath, chosen));
    QVERIFY(targetType == TaskText::file() ? writeFile(source, "changed")
                                           : writeFile(source + QStringLiteral("/a.txt"), "x"));
    const auto changed = snapshotTree(m_data);

    RestoreJob restore = proposedRestore(targetType, source, zip);
    restore.backupPath = chosen;
    const TransferResult result = restore.execute();
    if (reasonPart.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(snapshotTree(m_data), original);
        return;
    }
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(reasonPart) && result.error.contains(chosen),
             qPrintable(result.error));
    QCOMPARE(snapshotTree(m_data), changed);
}

void TestRestoreJob::destinationRefusals_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("folder"); // restored into, below the temporary folder
    QTest::addColumn<QString>("owner");  // the task whose folder it is in, "" for none

    const QString own = QStringLiteral("备份 盘/") + TaskName;
    const QString copy = own + QStringLiteral("/2024-03-05/2024-03-05 14_07_09");
    const QString other = QStringLiteral("备份 盘/") + OtherTask;
    QTest::newRow("own task folder") << false << own << TaskName;
    QTest::newRow("own backup") << false << copy << TaskName;
    QTest::newRow("own backup, zip") << true << copy << TaskName;
    QTest::newRow("new folder in a dated folder")
        << true << own + QStringLiteral("/2024-03-05/新") << TaskName;
    QTest::newRow("through a link") << false << "链接/2024-03-05 14_07_09" << TaskName;
    QTest::newRow("another task's backup")
        << false << other + QStringLiteral("/2024-03-05/2024-03-05 14_07_09") << OtherTask;
    QTest::newRow("task folder not made yet")
        << true << QStringLiteral("别处/") + ThirdTask << ThirdTask;
    // The target's name there is a link into a backup.
    QTest::newRow("target linked into a backup") << false << "数据" << TaskName;
    QTest::newRow("target linked into a backup, zip") << true << "数据" << TaskName;
    // Beside the task folders is no place of theirs.
    QTest::newRow("save path") << false << "备份 盘"
                               << "";
}

void TestRestoreJob::destinationRefusals()
{
    QFETCH(bool, zip);
    QFETCH(QString, folder);
    QFETCH(QString, owner);

    makeSource();
    const QString source = m_data + QStringLiteral("/Docs");
    const BackupResult made = backUp(TaskText::folder(), source, false);
    QVERIFY2(made.success, qPrintable(made.reason));
    QVERIFY(backUp(TaskText::folder(), source, false, false, OtherTask).success);
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("别处"))));
    QVERIFY(
        QFile::link(QFileInfo(made.outputPath).path(), m_dir->filePath(QStringLiteral("链接"))));
    m_clock->advanceSeconds(60);
    if (zip)
        QVERIFY(backUp(TaskText::folder(), source, true).success);
    if (folder == QStringLiteral("数据")) {
        QVERIFY(QDir(source).removeRecursively());
        QVERIFY(QFile::link(made.outputPath, source));
    }

    RestoreJob restore = proposedRestore(TaskText::folder(), source, zip);
    restore.restoreFolder = m_dir->filePath(folder);
    const auto before = snapshotTree(m_dir->path());
    const TransferResult result = restore.execute();
    if (owner.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        return;
    }
    QVERIFY(!result.ok());
    QVERIFY2(result.error.startsWith(QStringLiteral("不能恢复到")) &&
                 result.error.contains(QStringLiteral("任务“%1”").arg(owner)),
             qPrintable(result.error));
    QCOMPARE(snapshotTree(m_dir->path()), before);
}

void TestRestoreJob::linkLeadingNowhere_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("points"); // "loop", or where the target's link points
    QTest::addColumn<QString>("reasonPart");

    const QString file = TaskText::file();
    const QString folder = TaskText::folder();
    const QString missing = QStringLiteral("所在的文件夹不存在");
    const QString loop = QStringLiteral("绕成了圈");
    QTest::newRow("file copy, folder gone") << file << false << "../没有/报告.doc" << missing;
    QTest::newRow("folder copy, folder gone") << folder << false << "../没有/Docs" << missing;
    QTest::newRow("folder zip, folder gone") << folder << true << "../没有/Docs" << missing;
    QTest::newRow("file copy, a loop") << file << false << "loop" << loop;
    QTest::newRow("folder copy, a loop") << folder << false << "loop" << loop;
}

void TestRestoreJob::linkLeadingNowhere()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zip);
    QFETCH(QString, points);
    QFETCH(QString, reasonPart);

    makeSource();
    const QString name =
        targetType == TaskText::file() ? QStringLiteral("报告.doc") : QStringLiteral("Docs");
    const QString source = m_data + u'/' + name;
    const BackupResult made = backUp(targetType, source, zip);
    QVERIFY2(made.success, qPrintable(made.reason));
    QVERIFY(targetType == TaskText::file() ? QFile::remove(source)
                                           : QDir(source).removeRecursively());
    if (points == QStringLiteral("loop")) {
        QVERIFY(QFile::link(QStringLiteral("环"), source));
        QVERIFY(QFile::link(name, m_data + QStringLiteral("/环")));
    } else {
        QVERIFY(QFile::link(points, source));
    }
    const auto before = snapshotTree(m_dir->path());

    const TransferResult result = proposedRestore(targetType, source, zip).execute();
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(source) && result.error.contains(reasonPart),
             qPrintable(result.error));
    if (points != QStringLiteral("loop"))
        QVERIFY2(result.error.contains(m_dir->filePath(QStringLiteral("没有"))),
                 qPrintable(result.error));
    QCOMPARE(snapshotTree(m_dir->path()), before);
}

QTEST_GUILESS_MAIN(TestRestoreJob)
#include "tst_restore_job.moc"
