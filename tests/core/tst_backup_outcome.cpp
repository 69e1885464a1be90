/*
 * Tests what a backup run reports and leaves on disk, given what the copy step reports. In
 * outcomes, the transfer hook is made to inject skipped items, changed files or an error. The test
 * then checks the result's success, partial flag, reason text, skipped list, retention and
 * leftover temporaries. deadTemporariesGoLiveOnesStay checks that hidden .partial folders are
 * removed unless their lock is held. specialFilesAreNamedNotSkipped checks that pipes and sockets
 * are counted rather than treated as failures.
 */
#include "engine/backup_job.h"
#include "engine/skipped_text.h"
#include "engine/task_texts.h"
#include "platform/partial_lock.h"
#include "platform/shell_copy.h"
#include "platform/sys_error.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// This lets SkippedItems be used as a QTest data column.
Q_DECLARE_METATYPE(SkippedItem)

namespace {

// Measured from this time, with saveDays 7, the seeded folder 2024-01-01 in outcomes has expired
// and 2024-03-04 has not.
const QDateTime RunTime(QDate(2024, 3, 5), QTime(14, 7, 9));

// The hidden entries in the dated folders of a task folder.
QStringList backupsInHidden(const QString& taskFolder)
{
    QStringList found;
    // Entries sit two levels down, as task/day/name, and are returned as "day/name".
    for (const QString& day : entryNames(taskFolder)) {
        for (const QString& name : entryNames(taskFolder + u'/' + day)) {
            // A backup's manifest is no temporary.
            if (name.startsWith(u'.') && !name.endsWith(QStringLiteral(".b2sum")))
                found.append(day + u'/' + name);
        }
    }
    return found;
}

} // namespace

// What a backup leaves behind: a complete, partial or no backup, the old ones
// pruned or kept, and nothing of runs that were killed.
class TestBackupOutcome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void outcomes_data();
    void outcomes();
    void deadTemporariesGoLiveOnesStay();
    void specialFilesAreNamedNotSkipped_data();
    void specialFilesAreNamedNotSkipped();

private:
    BackupJob job(const QString& targetType, const QString& target, bool zip = false) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    // The save path has a space in its name and is created once per test in init.
    QString m_save;
};

void TestBackupOutcome::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(RunTime);
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    // As the editor leaves it: a run never makes the save path itself.
    QVERIFY(QDir().mkpath(m_save));
}

// The task folder is the save path plus this task name, which holds an apostrophe and a space.
BackupJob TestBackupOutcome::job(const QString& targetType, const QString& target, bool zip) const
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

namespace {

// Only path, why and errnum are set; the other fields keep their defaults.
SkippedItem leftOut(const char* path, SkippedItem::Why why, int errnum = 0)
{
    SkippedItem item;
    item.path = path;
    item.why = why;
    item.errnum = errnum;
    return item;
}

} // namespace

void TestBackupOutcome::outcomes_data()
{
    QTest::addColumn<SkippedItems>("skipped");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("outcome"); // "complete", "partial" or "failed"
    QTest::addColumn<QString>("reason");

    const SkippedItem gone = leftOut("/s/临时.tmp", SkippedItem::Why::Vanished);
    const SkippedItem locked = leftOut("/s/私密", SkippedItem::Why::Unreadable, EACCES);
    const QString goneText = QStringLiteral("“/s/临时.tmp”：已在备份过程中被删除");
    const QString lockedText = QStringLiteral("“/s/私密”：") + systemErrorText(EACCES);
    QTest::newRow("complete") << SkippedItems() << QStringList() << ""
                              << "complete"
                              << "";
    // Changed files alone keep the run complete and only add a note.
    QTest::newRow("changed while read")
        << SkippedItems() << QStringList{QStringLiteral("/s/日志.txt")} << ""
        << "complete"
        << "1 个文件在备份时被改动，已保存最后读到的内容：“/s/日志.txt”";
    QTest::newRow("unreadable") << SkippedItems{locked} << QStringList() << ""
                                << "partial"
                                << QStringLiteral("完成，但有 1 个文件未能备份：") + lockedText;
    // Skipped texts are joined with a full-width semicolon, and the changed list follows after a
    // full stop.
    QTest::newRow("vanished, unreadable and changed")
        << SkippedItems{gone, locked} << QStringList{QStringLiteral("/s/a"), QStringLiteral("/s/b")}
        << ""
        << "partial"
        << QStringLiteral("完成，但有 2 个文件未能备份：") + goneText + u'；' + lockedText +
               QStringLiteral("。2 个文件在备份时被改动，已保存最后读到的内容：“/s/a”、“/s/b”");
    SkippedItems many;
    QStringList manyTexts;
    // With 25 items, the reason lists the first 20 and sums up the other 25 − 20 = 5.
    for (int i = 1; i <= 25; ++i) {
        many.append(leftOut(QByteArray("/s/" + QByteArray::number(i)).constData(),
                            SkippedItem::Why::Unreadable, EACCES));
        manyTexts.append(SkippedText(many.last()));
    }
    QTest::newRow("many left out")
        << many << QStringList() << ""
        << "partial"
        << QStringLiteral("完成，但有 25 个文件未能备份：") +
               manyTexts.first(20).join(QStringLiteral("；")) + QStringLiteral("；另有 5 个未列出");
    // With an error the run fails, and the reason is the error text alone; the skipped items are
    // ignored.
    QTest::newRow("failed") << SkippedItems{locked} << QStringList() << "磁盘空间不足"
                            << "failed"
                            << "磁盘空间不足";
}

void TestBackupOutcome::outcomes()
{
    QFETCH(SkippedItems, skipped);
    QFETCH(QStringList, changed);
    QFETCH(QString, error);
    QFETCH(QString, outcome);
    QFETCH(QString, reason);

    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/a.txt")), "a"));
    BackupJob backup = job(TaskText::folder(), m_dir->filePath(QStringLiteral("data")));
    // The copy as it goes, with what the copy reports on top.
    backup.transfer = [&](const QString& source, const QString& destination,
                          const TransferOptions& options) {
        TransferResult copied = ShellCopy(source, destination, options);
        copied.skipped = skipped;
        copied.changed = changed;
        if (!error.isEmpty())
            copied.error = error;
        return copied;
    };
    const QString task = m_save + QStringLiteral("/张三's 文档");
    // The older of these two copies has expired, but it may only be pruned after a complete run.
    QVERIFY(writeFile(task + QStringLiteral("/2024-01-01/old/x"), "expired, but maybe the last"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-04/old/x"), "the newest before the run"));

    const BackupResult result = backup.execute();
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.success, outcome != QStringLiteral("failed"));
    QCOMPARE(result.partial(), outcome == QStringLiteral("partial"));
    QCOMPARE(result.skipped, result.success ? SkippedTexts(skipped) : QStringList());
    // The copied file exists only when the run succeeded, so a failed run leaves no output.
    QCOMPARE(QFileInfo::exists(result.outputPath + QStringLiteral("/a.txt")), result.success);
    // Retention only after a complete backup.
    QCOMPARE(QFileInfo::exists(task + QStringLiteral("/2024-01-01")),
             outcome != QStringLiteral("complete"));
    // No outcome may leave a hidden temporary in any dated folder.
    QCOMPARE(backupsInHidden(task), QStringList());
}

void TestBackupOutcome::deadTemporariesGoLiveOnesStay()
{
    const QString task = m_save + QStringLiteral("/张三's 文档");
    const QString dead = task + QStringLiteral("/2024-03-01/.2024-03-01 10_00_00.0badf00d.partial");
    const QString live = task + QStringLiteral("/2024-03-01/.2024-03-01 11_00_00.deadbeef.partial");
    QVERIFY(writeFile(live + QStringLiteral("/a.txt"), "still being written"));
    // This process holds the live folder's lock. The dead folder has a lock file that nobody
    // holds.
    PartialLock held;
    QVERIFY(held.acquire(live).ok());
    QVERIFY(writeFile(dead + QStringLiteral("/a.txt"), "killed midway"));
    QVERIFY(writeFile(dead + QStringLiteral(".lock"), {}));
    // A hidden entry that does not follow the temporary naming must be left alone.
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-01/.hidden"), "not ours"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data/a.txt")), "a"));

    const BackupResult result =
        job(TaskText::folder(), m_dir->filePath(QStringLiteral("data"))).execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    // The dead temporary and its lock file are gone. The live one, its lock and the unrelated
    // entry remain.
    QCOMPARE(entryNames(task + QStringLiteral("/2024-03-01")),
             (QStringList{QStringLiteral(".2024-03-01 11_00_00.deadbeef.partial"),
                          QStringLiteral(".2024-03-01 11_00_00.deadbeef.partial.lock"),
                          QStringLiteral(".hidden")}));
    QCOMPARE(readFile(live + QStringLiteral("/a.txt")), QByteArray("still being written"));
}

void TestBackupOutcome::specialFilesAreNamedNotSkipped_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

// A pipe and a socket can't be backed up; the backup is complete all the same,
// and says what it left out.
void TestBackupOutcome::specialFilesAreNamedNotSkipped()
{
    QFETCH(bool, zip);
    const QString data = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(writeFile(data + QStringLiteral("/a.txt"), "a"));
    // The fifo is made with mode 0600.
    QCOMPARE(::mkfifo(QFile::encodeName(data + QStringLiteral("/管道")).constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(data + QStringLiteral("/s.sock"));
    // The path must fit sun_path with room to spare, so the zeroed address keeps a terminating
    // NUL.
    QVERIFY(socketPath.size() < qsizetype(sizeof(address.sun_path)));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // Binding creates the socket file in the source folder.
    QCOMPARE(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    const BackupResult result = job(TaskText::folder(), data, zip).execute();
    ::close(sock);
    QVERIFY2(result.success, qPrintable(result.reason));
    QVERIFY(!result.partial());
    // Only a.txt counts as a file; the pipe and the socket are counted as special files instead.
    QCOMPARE(result.files, 1);
    QCOMPARE(result.specialFiles, 2);
    QCOMPARE(result.reason, QStringLiteral("2 个特殊文件未备份（管道、套接字或设备）"));
}

QTEST_GUILESS_MAIN(TestBackupOutcome)
#include "tst_backup_outcome.moc"
