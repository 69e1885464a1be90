/*
 * Kills a backup that shares unchanged files with the previous copy through hard links, then runs
 * the task again. The first run makes a full copy. Most of the source is then rewritten, and the
 * second run is killed once a hidden temporary entry appears in the task folder. The checks
 * require that the first copy is untouched, one temporary is left and no new backup exists. The
 * rerun must then finish a second copy whose unchanged files share the first copy's inodes.
 */
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

constexpr int SourceFiles = 300; // as writeLargeSource makes them
// Files 0 to 249 get new content before the killed run; the other 50 keep theirs and are the ones
// the rerun must report as shared.
constexpr int Rewritten = 250;

// Each file's content by relative path, as a digest: the source is too large to hold.
QMap<QString, QByteArray> digests(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        tree.insert(QDir(root).relativeFilePath(path), hash.result());
    }
    return tree;
}

// The inode of the path itself, not of a symlink's target, or 0 when lstat fails, so two missing
// files would compare equal.
ino_t inodeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Names as writeLargeSource gives them, numbered 0 to SourceFiles - 1.
QString fileName(int i)
{
    return QStringLiteral("数据 %1.bin").arg(i);
}

} // namespace

class TestCliLinked : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedLinkedBackupThenNextRun();
};

void TestCliLinked::killedLinkedBackupThenNextRun()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("大 文件夹"));
    QVERIFY(writeLargeSource(source));
    const int id = box.insertTask(TaskRow(source));
    QVERIFY(id > 0);
    QVERIFY(box.setLinkCopies(true));

    const Outcome first = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(first.exited(0), qPrintable(first.describe()));
    // With link copies on but no earlier copy, the first run can share nothing.
    QVERIFY2(first.out.contains(QStringLiteral("共用 0 个未改动的文件")), qPrintable(first.out));
    const QStringList made = backupsIn(box.taskFolder());
    QCOMPARE(made.size(), 1);
    const QString firstCopy = box.taskFolder() + u'/' + made.first();
    const QMap<QString, QByteArray> firstContents = digests(firstCopy);
    QCOMPARE(firstContents, digests(source));

    // Most of the source changes, so the next backup has much to write.
    QByteArray data(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < Rewritten; ++i) {
        // fillRange refills the 1 MiB buffer as 262144 words of 32 bits for each file, so no
        // rewritten file keeps its old content.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()),
                                              data.size() / qsizetype(sizeof(quint32)));
        QVERIFY(writeFile(source + u'/' + fileName(i), data));
    }
    // A copy stamp of its own, a second after the first.
    QTest::qSleep(1100);
    {
        Running app(box.start({QStringLiteral("--run"), QString::number(id)}));
        QVERIFY2(waitForPartial(app.process(), box.taskFolder()),
                 "the backup ended before a hidden temporary entry was seen");
        // SIGKILL leaves the program no chance to clean up; a normal exit instead of a crash means
        // the run was already over.
        QVERIFY(app.signal(SIGKILL));
        QVERIFY(app.process().waitForFinished(ProcessTimeoutMs));
        QVERIFY2(app.process().exitStatus() == QProcess::CrashExit,
                 "the backup finished before it was killed; use a larger source");
    }
    QCOMPARE(backupsIn(box.taskFolder()), made);
    QCOMPARE(temporariesIn(box.taskFolder()).size(), 1);
    // The killed run's links changed nothing of the copy they shared.
    QCOMPARE(digests(firstCopy), firstContents);

    const Outcome rerun = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(rerun.exited(0), qPrintable(rerun.describe()));
    // 300 - 250 = 50, so the rerun must report sharing 50 unchanged files, and the task list must
    // say the same.
    const QString told = QStringLiteral("共用 %1 个未改动的文件").arg(SourceFiles - Rewritten);
    QVERIFY2(rerun.out.contains(told), qPrintable(rerun.out));
    QVERIFY2(box.listLine(id).contains(told), qPrintable(box.listLine(id)));
    QCOMPARE(backupsIn(box.taskFolder(), true), QStringList());
    const QStringList backups = backupsIn(box.taskFolder());
    QCOMPARE(backups.size(), 2);
    QVERIFY(backups.contains(made.first()));
    // The second copy is whichever of the two backups was not made by the first run.
    const QString secondCopy = box.taskFolder() + u'/' +
                               (backups.first() == made.first() ? backups.last() : backups.first());
    QCOMPARE(digests(secondCopy), digests(source));
    QCOMPARE(digests(firstCopy), firstContents);
    for (int i = 0; i < SourceFiles; ++i) {
        const QString name = u'/' + fileName(i);
        // Files 250 and up must be hard links to the first copy's files, and the rewritten ones
        // must not be.
        QCOMPARE(inodeOf(secondCopy + name) == inodeOf(firstCopy + name), i >= Rewritten);
    }
}

QTEST_GUILESS_MAIN(TestCliLinked)
#include "tst_cli_linked.moc"
