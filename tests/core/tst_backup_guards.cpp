#include "as_nobody.h"
#include "engine/backup_job.h"
#include "engine/task_texts.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

const QDateTime RunTime(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString TaskName = QStringLiteral("文档");

// Every backup below a task folder as "day/name", hidden entries left out.
QStringList backupsBelow(const QString& taskFolder)
{
    QStringList found;
    for (const QString& day : entryNames(taskFolder)) {
        if (day.startsWith(u'.'))
            continue;
        for (const QString& name : entryNames(taskFolder + u'/' + day)) {
            if (!name.startsWith(u'.'))
                found.append(day + u'/' + name);
        }
    }
    return found;
}

MadeBackup made(const QString& path, qint64 files, bool partial = false)
{
    return MadeBackup{1, path, partial, files};
}

} // namespace

// The everyday accidents a backup plan meets: a drive that isn't there, an empty
// or half-there source, a day copy that a partial run would replace, two tasks in
// one folder, a clock that is wrong. Each is met with the older backups in place.
class TestBackupGuards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void unusableSavePathIsNeverMade_data();
    void unusableSavePathIsNeverMade();
    void onlyTaskAndDatedFoldersAreMade();
    void emptySource_data();
    void emptySource();
    void shrunkSource_data();
    void shrunkSource();
    void partialRunKeepsTheDayCopy_data();
    void partialRunKeepsTheDayCopy();
    void sharedTaskFolderIsRefused_data();
    void sharedTaskFolderIsRefused();
    void wrongClock_data();
    void wrongClock();
    void newestCompleteBackupSurvivesRetention();
    void bindMountedSavePathStaysOut_data();
    void bindMountedSavePathStaysOut();

private:
    BackupJob job(const QString& target) const;
    QString taskFolder() const { return m_save + u'/' + TaskName; }
    // Old backups of the task, dated as given, each a copy folder with one file.
    void makeOldBackups(const QStringList& days) const;
    QString source(int files) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    QString m_save;
};

void TestBackupGuards::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(RunTime);
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    QVERIFY(QDir().mkpath(m_save));
}

BackupJob TestBackupGuards::job(const QString& target) const
{
    BackupJob job;
    job.taskId = 1;
    job.name = TaskName;
    job.targetType = TaskText::folder();
    job.target = target;
    job.savePath = m_save;
    job.saveDays = 0;
    job.clock = m_clock.get();
    return job;
}

void TestBackupGuards::makeOldBackups(const QStringList& days) const
{
    for (const QString& day : days)
        QVERIFY(writeFile(taskFolder() + u'/' + day + u'/' + day + QStringLiteral(" 10_00_00/a"),
                          day.toUtf8()));
}

QString TestBackupGuards::source(int files) const
{
    const QString folder = m_dir->filePath(QStringLiteral("数据"));
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i)
        writeFile(folder + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i));
    return folder;
}

void TestBackupGuards::unusableSavePathIsNeverMade_data()
{
    QTest::addColumn<QString>("savePath"); // below the test folder unless absolute or empty
    QTest::addColumn<QString>("reason");   // %1 is the save path

    QTest::newRow("drive not plugged in")
        << "media/STICK/备份"
        << "备份位置“%1”不存在，如果它在移动硬盘或网络位置上，请先连接";
    QTest::newRow("save path deleted")
        << "备份 盘/gone"
        << "备份位置“%1”不存在，如果它在移动硬盘或网络位置上，请先连接";
    QTest::newRow("a file") << "file.txt"
                            << "备份位置“%1”不是文件夹";
    QTest::newRow("empty") << ""
                           << "没有设置备份位置";
    QTest::newRow("relative") << "./备份"
                              << "备份位置“%1”不是完整的路径（应以 / 开头）";
}

void TestBackupGuards::unusableSavePathIsNeverMade()
{
    QFETCH(QString, savePath);
    QFETCH(QString, reason);

    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("file.txt")), "not a folder"));
    BackupJob backup = job(source(3));
    if (!savePath.isEmpty() && !savePath.startsWith(u'.'))
        savePath = m_dir->filePath(savePath);
    backup.savePath = savePath;
    const QMap<QString, QByteArray> before = snapshotTree(m_dir->path());
    const QString startedIn = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    const BackupResult result = backup.execute();
    QDir::setCurrent(startedIn);
    QVERIFY(!result.success);
    QCOMPARE(result.reason, reason.contains(u'%') ? reason.arg(savePath) : reason);
    // Nothing made anywhere: not the save path, not a task folder beside the program.
    QCOMPARE(snapshotTree(m_dir->path()), before);
}

void TestBackupGuards::onlyTaskAndDatedFoldersAreMade()
{
    const BackupResult result = job(source(2)).execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QCOMPARE(backupsBelow(taskFolder()),
             QStringList{QStringLiteral("2024-03-05/2024-03-05 14_07_09")});
}

void TestBackupGuards::emptySource_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("oneADay");
    QTest::addColumn<int>("filesBefore"); // -1: no backup known
    QTest::addColumn<bool>("refused");

    QTest::newRow("copy, last backup had files") << false << false << 3 << true;
    QTest::newRow("zip, last backup had files") << true << false << 3 << true;
    QTest::newRow("day copy, last backup had files") << false << true << 3 << true;
    QTest::newRow("last backup was empty too") << false << false << 0 << false;
    QTest::newRow("first backup") << false << false << -1 << false;
}

void TestBackupGuards::emptySource()
{
    QFETCH(bool, zip);
    QFETCH(bool, oneADay);
    QFETCH(int, filesBefore);
    QFETCH(bool, refused);

    makeOldBackups({QStringLiteral("2024-03-01"), QStringLiteral("2024-03-05")});
    BackupJob backup = job(source(0));
    backup.canRar = zip;
    backup.overrideIntraDay = oneADay;
    if (filesBefore >= 0)
        backup.lastMade =
            made(taskFolder() + QStringLiteral("/2024-03-05/2024-03-05 10_00_00"), filesBefore);
    const QMap<QString, QByteArray> before = snapshotTree(taskFolder());

    const BackupResult result = backup.execute();
    QCOMPARE(result.success, !refused);
    if (refused) {
        QCOMPARE(result.reason, QStringLiteral("要备份的文件夹“%1”是空的，上次备份时有 3 个文件；"
                                               "如果它在移动硬盘或网络位置上，请先连接")
                                    .arg(backup.target));
        QCOMPARE(snapshotTree(taskFolder()), before);
    } else {
        QVERIFY(!result.partial());
        QCOMPARE(result.files, 0);
    }
}

void TestBackupGuards::shrunkSource_data()
{
    QTest::addColumn<bool>("zip");
    QTest::addColumn<int>("filesBefore");
    QTest::addColumn<int>("filesNow");
    QTest::addColumn<bool>("shrunk");

    QTest::newRow("copy, 300 to 120") << false << 300 << 120 << true;
    QTest::newRow("zip, 300 to 120") << true << 300 << 120 << true;
    QTest::newRow("less than half, but fewer than 100 gone") << false << 150 << 60 << false;
    QTest::newRow("half exactly") << false << 240 << 120 << false;
    QTest::newRow("grew") << false << 10 << 120 << false;
}

void TestBackupGuards::shrunkSource()
{
    QFETCH(bool, zip);
    QFETCH(int, filesBefore);
    QFETCH(int, filesNow);
    QFETCH(bool, shrunk);

    makeOldBackups({QStringLiteral("2024-01-01"), QStringLiteral("2024-03-04")});
    BackupJob backup = job(source(filesNow));
    backup.canRar = zip;
    backup.lastMade =
        made(taskFolder() + QStringLiteral("/2024-03-04/2024-03-04 10_00_00"), filesBefore);

    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QCOMPARE(result.files, filesNow);
    QCOMPARE(result.partial(), shrunk);
    QCOMPARE(QFileInfo::exists(result.outputPath), true);
    if (shrunk) {
        QCOMPARE(
            result.reason,
            QStringLiteral("文件数比上次少了一半以上（上次 %1 个，这次 %2 个），未删除任何旧备份；"
                           "如果要备份的文件夹在移动硬盘或网络位置上，请检查它是否已完整连接")
                .arg(filesBefore)
                .arg(filesNow));
        // Nothing pruned: the old backups may be all that is left of the rest.
        QCOMPARE(entryNames(taskFolder()),
                 (QStringList{QStringLiteral("2024-01-01"), QStringLiteral("2024-03-04"),
                              QStringLiteral("2024-03-05")}));
    } else {
        QCOMPARE(entryNames(taskFolder()),
                 (QStringList{QStringLiteral("2024-03-04"), QStringLiteral("2024-03-05")}));
    }
}

void TestBackupGuards::partialRunKeepsTheDayCopy_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestBackupGuards::partialRunKeepsTheDayCopy()
{
    // Root reads the unreadable file.
    if (RerunAsNobody())
        return;
    QFETCH(bool, zip);

    const QString data = source(0);
    QVERIFY(writeFile(data + QStringLiteral("/thesis.txt"), "chapter one"));
    QVERIFY(writeFile(data + QStringLiteral("/notes.txt"), "v1"));
    BackupJob backup = job(data);
    backup.canRar = zip;
    backup.overrideIntraDay = true;
    const BackupResult complete = backup.execute();
    QVERIFY2(complete.success && !complete.partial(), qPrintable(complete.reason));
    const QString dayCopy = complete.outputPath;
    const QByteArray dayCopyBytes =
        zip ? readFile(dayCopy) : readFile(dayCopy + QStringLiteral("/thesis.txt"));

    QVERIFY(writeFile(data + QStringLiteral("/notes.txt"), "v2"));
    QVERIFY(QFile::setPermissions(data + QStringLiteral("/thesis.txt"), {}));
    m_clock->advanceSeconds(3600);
    const BackupResult partial = backup.execute();
    QVERIFY2(partial.partial(), qPrintable(partial.reason));

    // The complete copy is untouched; the partial one sits beside it, timed.
    QCOMPARE(zip ? readFile(dayCopy) : readFile(dayCopy + QStringLiteral("/thesis.txt")),
             dayCopyBytes);
    const QString timed = QStringLiteral("2024-03-05/2024-03-05 15_07_09") +
                          (zip ? QStringLiteral(".zip") : QString());
    QCOMPARE(partial.outputPath, taskFolder() + u'/' + timed);
    const QString dayName =
        QStringLiteral("2024-03-05/2024-03-05") + (zip ? QStringLiteral(".zip") : QString());
    QStringList both{dayName, timed};
    both.sort();
    QCOMPARE(backupsBelow(taskFolder()), both);
    if (!zip)
        QCOMPARE(readFile(partial.outputPath + QStringLiteral("/notes.txt")), QByteArray("v2"));

    // Readable again: the next complete run is the day copy once more.
    QVERIFY(QFile::setPermissions(data + QStringLiteral("/thesis.txt"),
                                  QFile::ReadOwner | QFile::WriteOwner));
    m_clock->advanceSeconds(3600);
    const BackupResult again = backup.execute();
    QVERIFY2(again.success && !again.partial(), qPrintable(again.reason));
    QCOMPARE(again.outputPath, taskFolder() + u'/' + dayName);
}

void TestBackupGuards::sharedTaskFolderIsRefused_data()
{
    QTest::addColumn<QString>("otherSavePath"); // %1 is the test's save path
    QTest::addColumn<QString>("otherName");
    QTest::addColumn<bool>("refused");

    QTest::newRow("same save path and name") << "%1" << TaskName << true;
    QTest::newRow("trailing slash") << "%1/" << TaskName << true;
    QTest::newRow("through a link") << "%1 link" << TaskName << true;
    QTest::newRow("other name") << "%1" << QStringLiteral("照片") << false;
}

void TestBackupGuards::sharedTaskFolderIsRefused()
{
    QFETCH(QString, otherSavePath);
    QFETCH(QString, otherName);
    QFETCH(bool, refused);

    QVERIFY(QFile::link(m_save, m_save + QStringLiteral(" link")));
    makeOldBackups({QStringLiteral("2024-01-01")});
    BackupJob backup = job(source(2));
    const QString other = otherSavePath.arg(m_save);
    backup.taskFolders = {{1, TaskName, TaskFolder(m_save, TaskName)},
                          {2, otherName, TaskFolder(other, otherName)}};
    const QMap<QString, QByteArray> before = snapshotTree(taskFolder());

    const BackupResult result = backup.execute();
    QCOMPARE(result.success, !refused);
    if (refused) {
        QCOMPARE(result.reason, QStringLiteral("备份位置“%1”已被任务“%2”使用，已拒绝备份")
                                    .arg(taskFolder(), otherName));
        QCOMPARE(snapshotTree(taskFolder()), before);
    }
}

void TestBackupGuards::wrongClock_data()
{
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<bool>("pruned");

    QTest::newRow("ten years ahead") << QDateTime(QDate(2034, 3, 5), QTime(9, 0)) << false;
    QTest::newRow("a year and two days ahead")
        << QDateTime(QDate(2025, 3, 6), QTime(9, 0)) << false;
    QTest::newRow("behind the newest backup") << QDateTime(QDate(2024, 2, 1), QTime(9, 0)) << false;
    QTest::newRow("right") << RunTime << true;
}

void TestBackupGuards::wrongClock()
{
    QFETCH(QDateTime, clock);
    QFETCH(bool, pruned);

    const QStringList old{QStringLiteral("2024-02-20"), QStringLiteral("2024-03-01"),
                          QStringLiteral("2024-03-04")};
    makeOldBackups(old);
    m_clock->set(clock);
    BackupJob backup = job(source(2));
    backup.saveDays = 2;

    const BackupResult result = backup.execute();
    QVERIFY2(result.success && !result.partial(), qPrintable(result.reason));
    const QString today = clock.date().toString(Qt::ISODate);
    if (pruned) {
        QVERIFY2(result.reason.isEmpty(), qPrintable(result.reason));
        QCOMPARE(entryNames(taskFolder()), (QStringList{QStringLiteral("2024-03-04"), today}));
    } else {
        QCOMPARE(result.reason, QStringLiteral("系统时间可能不正确，未删除任何旧备份"));
        QVERIFY(result.retentionIncomplete());
        QStringList all = old;
        all.append(today);
        all.sort();
        QCOMPARE(entryNames(taskFolder()), all);
    }
}

void TestBackupGuards::newestCompleteBackupSurvivesRetention()
{
    // A clock 300 days ahead passes the checks; the newest complete backup made
    // before it must still survive, even when its name is not the newest date.
    makeOldBackups(
        {QStringLiteral("2024-02-20"), QStringLiteral("2024-03-01"), QStringLiteral("2024-03-04")});
    m_clock->set(RunTime.addDays(300));
    BackupJob backup = job(source(2));
    backup.saveDays = 7;
    backup.lastComplete = taskFolder() + QStringLiteral("/2024-03-01/2024-03-01 10_00_00");
    const BackupResult logged = backup.execute();
    QVERIFY2(logged.success && logged.reason.isEmpty(), qPrintable(logged.reason));
    const QString today = RunTime.addDays(300).date().toString(Qt::ISODate);
    QCOMPARE(entryNames(taskFolder()), (QStringList{QStringLiteral("2024-03-01"), today}));

    // Without a run log, the newest dated folder before the run stands for it.
    m_clock->set(RunTime.addDays(600));
    backup.lastComplete.clear();
    const BackupResult unlogged = backup.execute();
    QVERIFY2(unlogged.success && unlogged.reason.isEmpty(), qPrintable(unlogged.reason));
    QCOMPARE(entryNames(taskFolder()),
             (QStringList{today, RunTime.addDays(600).date().toString(Qt::ISODate)}));
}

void TestBackupGuards::bindMountedSavePathStaysOut_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestBackupGuards::bindMountedSavePathStaysOut()
{
    QFETCH(bool, zip);
    // The save path is a folder inside the source, reached through a bind mount:
    // by its path it lies outside, so only its identity tells.
    const QString data = source(2);
    const QString inside = data + QStringLiteral("/备份");
    QVERIFY(QDir().mkpath(inside));
    const QString mounted = m_dir->filePath(QStringLiteral("bind"));
    QVERIFY(QDir().mkpath(mounted));
    if (::geteuid() != 0 || QProcess::execute(QStringLiteral("mount"),
                                              {QStringLiteral("--bind"), inside, mounted}) != 0)
        QSKIP("needs root to bind-mount a folder");
    const auto unmount =
        qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mounted}); });

    BackupJob backup = job(data);
    backup.canRar = zip;
    backup.savePath = mounted;
    backup.saveDays = 30;
    QList<qint64> files;
    for (int run = 0; run < 3; ++run) {
        m_clock->advanceSeconds(60);
        const BackupResult result = backup.execute();
        QVERIFY2(result.success, qPrintable(result.reason));
        files.append(result.files);
    }
    // Two files each time, never the backups before.
    QCOMPARE(files, (QList<qint64>{2, 2, 2}));
}

QTEST_GUILESS_MAIN(TestBackupGuards)
#include "tst_backup_guards.moc"
