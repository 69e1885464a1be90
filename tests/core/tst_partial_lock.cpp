/*
 * Checks RemoveDeadPartials on a day folder that holds a finished zip, a hidden file and one
 * leftover temporary. Each row picks the temporary's form, its lock state and the quiet window.
 * After the sweep the folder must be unchanged, or left with only the zip and the hidden file. A
 * lock held here comes from PartialLock::acquire, and one held elsewhere from a child flock
 * process.
 */
#include "platform/partial_lock.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// The temporary's name. Its lock files and its set-aside copy add .lock, .lock-new and .old to
// this name.
const QString Temporary = QStringLiteral(".2024-03-05 10_00_00.0000abcd.partial");
constexpr int Hour = 3600;

} // namespace

class TestPartialLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sweep_data();
    void sweep();
};

void TestPartialLock::sweep_data()
{
    QTest::addColumn<QString>("temporary"); // "file", "folder", "aside" or "" for none
    QTest::addColumn<QString>("lock"); // "none", "free", "held here", "held elsewhere", "unnamed"
    QTest::addColumn<int>("quietFor"); // seconds
    QTest::addColumn<bool>("kept");

    // A free lock file marks the run as dead: the temporary is removed although everything was
    // just written and the quiet window is an hour.
    QTest::newRow("killed run, file") << "file"
                                      << "free" << Hour << false;
    QTest::newRow("killed run, folder") << "folder"
                                        << "free" << Hour << false;
    QTest::newRow("killed while the day's copy was parked") << "aside"
                                                            << "free" << Hour << false;
    // A held lock keeps the temporary even with no quiet window.
    QTest::newRow("live run in this process") << "folder"
                                              << "held here" << 0 << true;
    QTest::newRow("live run in another process") << "file"
                                                 << "held elsewhere" << 0 << true;
    // With no lock at all, age decides. With 0 seconds everything counts as quiet and is removed;
    // with an hour, files just written are kept.
    QTest::newRow("older version, quiet") << "folder"
                                          << "none" << 0 << false;
    QTest::newRow("older version, written lately") << "folder"
                                                   << "none" << Hour << true;
    // A lone .lock-new file is judged the same way, by how long it has been quiet.
    QTest::newRow("killed while naming its lock, quiet") << ""
                                                         << "unnamed" << 0 << false;
    QTest::newRow("naming its lock just now") << ""
                                              << "unnamed" << Hour << true;
}

void TestPartialLock::sweep()
{
    QFETCH(QString, temporary);
    QFETCH(QString, lock);
    QFETCH(int, quietFor);
    QFETCH(bool, kept);

    QTemporaryDir dir;
    const QString day = dir.filePath(QStringLiteral("2024-03-05"));
    QVERIFY(writeFile(day + QStringLiteral("/2024-03-05 09_00_00.zip"), "a finished backup"));
    QVERIFY(writeFile(day + QStringLiteral("/.hidden"), "not a temporary"));
    const QString path = day + u'/' + Temporary;
    if (temporary == QStringLiteral("file"))
        QVERIFY(writeFile(path, "half an archive"));
    else if (temporary == QStringLiteral("folder"))
        QVERIFY(writeFile(path + QStringLiteral("/子/a.txt"), "half a copy"));
    else if (temporary == QStringLiteral("aside"))
        QVERIFY(writeFile(path + QStringLiteral(".old/a.txt"), "the day's earlier copy"));

    // Once acquired, this lock stays held until the object is destroyed at the end of the test.
    PartialLock here;
    QProcess elsewhere;
    if (lock == QStringLiteral("free"))
        QVERIFY(writeFile(path + QStringLiteral(".lock"), {}));
    else if (lock == QStringLiteral("unnamed"))
        QVERIFY(writeFile(path + QStringLiteral(".lock-new"), {}));
    else if (lock == QStringLiteral("held here"))
        QVERIFY(here.acquire(path).ok());
    if (lock == QStringLiteral("held elsewhere")) {
        // flock holds an exclusive lock on the .lock file, prints a line, then sleeps while
        // keeping the lock.
        elsewhere.start(QStringLiteral("flock"),
                        {QStringLiteral("--exclusive"), path + QStringLiteral(".lock"),
                         QStringLiteral("--command"), QStringLiteral("echo held; exec sleep 60")});
        // Waiting for the printed line ensures the lock is held before the sweep starts.
        QVERIFY(elsewhere.waitForReadyRead(30000));
    }
    // The full listing before the sweep is what kept rows must still show afterwards.
    const QStringList before = entryNames(day);

    RemoveDeadPartials(day, std::chrono::seconds(quietFor));

    const QStringList others{QStringLiteral(".hidden"), QStringLiteral("2024-03-05 09_00_00.zip")};
    // Rows that remove leave only the zip and the hidden file, so every lock file goes along with
    // the temporary.
    QCOMPARE(entryNames(day), kept ? before : others);
    // Stops the sleeping flock so the test does not wait for its 60 seconds.
    if (elsewhere.state() != QProcess::NotRunning) {
        elsewhere.kill();
        elsewhere.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestPartialLock)
#include "tst_partial_lock.moc"
