/*
 * Checks what a copy restore reports when it stops early: each test builds a backup of five files
 * and a user folder holding "old" versions, runs RestoreTree, and compares the result's count, its
 * named files and the files on disk. Later files are left alone once a restore stops, and no
 * hidden .partial temporaries are left behind in the target. Conflicts between a file and a folder
 * are caught before anything is written. RestoreFailureText is checked on a hand-built
 * TransferResult.
 */
#include "as_nobody.h"
#include "engine/restore_report.h"
#include "platform/shell_copy.h"
#include "platform/tree_restore.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A copy restore that fails or is stopped says what it put back and names every
// file it did not; what can be known before writing refuses before the first
// write; temporaries of a killed restore go, those of a live one stay.

namespace {

QByteArray native(const QString& path)
{
    // notRestored holds byte arrays, so expected names are turned into the same local filename
    // bytes before comparing.
    return QFile::encodeName(path);
}

QList<QByteArray> natives(const QStringList& paths)
{
    QList<QByteArray> list;
    for (const QString& path : paths)
        list.append(native(path));
    return list;
}

// A backup of five files, "a" to "e", and the user's folder holding older versions.
struct Fixture
{
    // Owns the whole tree; backup and target both live inside it and go with the fixture.
    QTemporaryDir tmp;
    QString backup = tmp.filePath(QStringLiteral("备份/2024-03-05 10_00_00"));
    QString into = tmp.filePath(QStringLiteral("家"));
    QString target = into + QStringLiteral("/文档");

    // The backup copy of each file holds "new <name>" and the target copy holds "old". The file
    // named by bigName instead gets 256 KiB of 'B', which is more than the 64 KiB limit used in
    // the full-disk test.
    bool make(const QByteArray& bigName = {})
    {
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            const QByteArray content =
                name == bigName ? QByteArray(256 * 1024, 'B') : QByteArray("new ") + name;
            if (!writeFile(backup + u'/' + QLatin1String(name), content) ||
                !writeFile(target + u'/' + QLatin1String(name), "old"))
                return false;
        }
        return true;
    }
    QString at(const char* name) const { return target + u'/' + QLatin1String(name); }
};

// The Hidden filter is needed because temporaries start with a dot, so a plain listing would miss
// them.
QStringList temporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.partial")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestRestoreTruth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullDiskStopsAndNamesTheRest();
    void unreadableFileIsNamedAndTheRestRestored();
    void refusedBeforeTheFirstWrite_data();
    void refusedBeforeTheFirstWrite();
    void cancelledBetweenFiles();
    void deadTemporariesGoLiveOnesStay();
    void failureText();
};

void TestRestoreTruth::fullDiskStopsAndNamesTheRest()
{
    Fixture f;
    QVERIFY(f.make("b"));
    // Files larger than this can't be written, as on a disk that is full.
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ turns a write past RLIMIT_FSIZE into a failed write, not a killed test
    // process.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // At 64 KiB, "a" (5 bytes) fits but the 256 KiB "b" cannot, so the restore fails on its second
    // file.
    limited.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const TransferResult result = RestoreTree(f.backup, f.into, QStringLiteral("文档"), {});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);

    QVERIFY(!result.ok());
    // The restore stops at the first write failure. Only "a" counts, and b through e are all named
    // even though c to e were never tried.
    QCOMPARE(result.files, 1);
    QCOMPARE(result.notRestored, natives({f.at("b"), f.at("c"), f.at("d"), f.at("e")}));
    QCOMPARE(readFile(f.at("a")), QByteArray("new a"));
    for (const char* name : {"b", "c", "d", "e"})
        QCOMPARE(readFile(f.at(name)), QByteArray("old"));
    QCOMPARE(temporaries(f.target), QStringList());
}

void TestRestoreTruth::unreadableFileIsNamedAndTheRestRestored()
{
    // Mode 0 only blocks reading for a process without root privilege; the body runs only where
    // RerunAsNobody returns false.
    if (RerunAsNobody())
        return;
    Fixture f;
    QVERIFY(f.make());
    QCOMPARE(::chmod(native(f.backup + QStringLiteral("/c")).constData(), 0), 0);
    const TransferResult result = RestoreTree(f.backup, f.into, QStringLiteral("文档"), {});
    QVERIFY(!result.ok());
    // Unlike a full disk, a read failure skips just that file: four are restored and only "c" is
    // named.
    QCOMPARE(result.files, 4);
    QCOMPARE(result.notRestored, natives({f.at("c")}));
    QCOMPARE(readFile(f.at("c")), QByteArray("old"));
    QCOMPARE(readFile(f.at("e")), QByteArray("new e"));
}

void TestRestoreTruth::refusedBeforeTheFirstWrite_data()
{
    QTest::addColumn<QString>("obstacle"); // what stands in the user's folder
    QTest::addColumn<QString>("expected");
    QTest::newRow("a folder where the backup has a file")
        << QStringLiteral("d/x") << QStringLiteral("在恢复位置是文件夹，备份中是文件");
    QTest::newRow("a file where the backup has a folder")
        << QStringLiteral("sub") << QStringLiteral("在恢复位置是文件，备份中是文件夹");
}

void TestRestoreTruth::refusedBeforeTheFirstWrite()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, expected);
    Fixture f;
    QVERIFY(f.make());
    // The backup gains a folder "sub", and the target's "d" is removed so the obstacle can be
    // made. "d/x" turns d into a folder, while "sub" is a plain file.
    QVERIFY(writeFile(f.backup + QStringLiteral("/sub/inner"), "inner"));
    QVERIFY(QFile::remove(f.at("d")));
    QVERIFY(writeFile(f.target + u'/' + obstacle, "in the way"));
    const auto before = snapshotTree(f.target);

    const TransferResult result = RestoreTree(f.backup, f.into, QStringLiteral("文档"), {});
    QVERIFY2(result.error.contains(expected), qPrintable(result.error));
    QVERIFY(result.error.endsWith(QStringLiteral("未恢复任何文件")));
    // The tree is unchanged, so the check ran before any file or temporary was written.
    QCOMPARE(snapshotTree(f.target), before);
}

void TestRestoreTruth::cancelledBetweenFiles()
{
    Fixture f;
    QVERIFY(f.make());
    std::atomic<bool> cancel = false;
    TransferOptions options;
    options.cancel = &cancel;
    CopyHooks hooks;
    // The flag is raised after "b" is copied. With a and b done, the restore sees it before "c",
    // giving 2 restored and 3 named.
    hooks.copiedPart = [&](const QString& path) {
        if (path.endsWith(QStringLiteral("/b")))
            cancel = true;
    };
    const TransferResult result =
        RestoreTree(f.backup, f.into, QStringLiteral("文档"), options, hooks);
    QVERIFY(result.cancelled);
    QCOMPARE(result.files, 2);
    QCOMPARE(result.notRestored, natives({f.at("c"), f.at("d"), f.at("e")}));
    QCOMPARE(readFile(f.at("b")), QByteArray("new b"));
    QCOMPARE(readFile(f.at("c")), QByteArray("old"));
    QCOMPARE(temporaries(f.target), QStringList());
    QVERIFY2(RestoreFailureText(result).startsWith(
                 QStringLiteral("恢复已中断，已恢复 2 个文件，3 个未能恢复：")),
             qPrintable(RestoreFailureText(result)));
}

void TestRestoreTruth::deadTemporariesGoLiveOnesStay()
{
    Fixture f;
    QVERIFY(f.make());
    const QString dead = f.target + QStringLiteral("/.a.0badc0de.partial");
    const QString live = f.target + QStringLiteral("/.b.12345678.partial");
    QVERIFY(writeFile(dead, "left by a killed restore"));
    QVERIFY(writeFile(live, "being written"));
    // Only the exclusive flock tells the live temporary from the dead one. The restore removes the
    // unlocked one and leaves the locked one.
    const int held = ::open(native(live).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);

    // A backup of the folder never takes either for data.
    QTemporaryDir out;
    const TransferResult copied = ShellCopy(f.target, out.filePath(QStringLiteral("copy")));
    QVERIFY2(copied.ok(), qPrintable(copied.error));
    // Copying the folder must leave both .partial files out, whether locked or not.
    QCOMPARE(temporaries(out.filePath(QStringLiteral("copy"))), QStringList());

    const TransferResult restored = RestoreTree(f.backup, f.into, QStringLiteral("文档"), {});
    QVERIFY2(restored.ok(), qPrintable(restored.error));
    QVERIFY(!QFile::exists(dead));
    QVERIFY(QFile::exists(live));
    ::close(held);
}

void TestRestoreTruth::failureText()
{
    TransferResult result;
    result.error = QStringLiteral("无法写入文件“/家/0”：磁盘空间不足");
    result.files = 1234;
    for (int i = 0; i < 25; ++i)
        result.notRestored.append("/家/" + QByteArray::number(i));
    const QString text = RestoreFailureText(result);
    // The count uses digit grouping (1234 shows as 1,234), and each name is quoted and followed by
    // a separator.
    QVERIFY(text.startsWith(
        result.error + QStringLiteral("。已恢复 1,234 个文件，25 个未能恢复：“/家/0”；“/家/1”；")));
    // Only the first 20 names are listed. With 25, names 0 to 19 appear and the last 5 are given
    // as a count.
    QVERIFY(text.contains(QStringLiteral("“/家/19”；另有 5 个未列出")));
    QVERIFY(!text.contains(QStringLiteral("“/家/20”")));
    result.notRestored.clear();
    // With no unrestored names, the text is the error alone, with no counts.
    QCOMPARE(RestoreFailureText(result), result.error);
}

QTEST_GUILESS_MAIN(TestRestoreTruth)
#include "tst_restore_truth.moc"
