/*
 * Checks how a task folder of dated backups is read and thinned. datedFolderDate turns a folder
 * name into a date, or a null QDate when the name is not one exact day. PruneOldBackups deletes
 * dated folders older than saveDays before a given today and returns the paths it failed on. It
 * leaves files, hidden names, undated names, future days, links and any days it is told to keep.
 * NewestIntactDay picks the newest day that still has an undamaged archive, and its answer can
 * then be passed to PruneOldBackups so that day is kept.
 */
#include "engine/retention.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestRetention : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void datedNames_data();
    void datedNames();
    void prune_data();
    void prune();
    void expiredContentGoesButLinkTargetsSurvive();
    void missingTaskFolderIsNoError();
    void newestIntactDay_data();
    void newestIntactDay();
    void lastGoodBackupOutlivesItsPeriod();
};

void TestRetention::datedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("date");
    QTest::newRow("day") << "2024-03-05" << QDate(2024, 3, 5);
    // Single-digit month and day are accepted. Extra text after the date, a time stamp, or a date
    // that does not exist (30 February) all give a null QDate.
    QTest::newRow("short form") << "2023-1-5" << QDate(2023, 1, 5);
    QTest::newRow("copy of a day") << "2024-03-05 copy" << QDate();
    QTest::newRow("stamp") << "2024-03-05 14_07_09" << QDate();
    QTest::newRow("word") << "old" << QDate();
    QTest::newRow("no day") << "2024-02-30" << QDate();
}

void TestRetention::datedNames()
{
    QFETCH(QString, name);
    QFETCH(QDate, date);
    QCOMPARE(Retention::datedFolderDate(name), date);
}

void TestRetention::prune_data()
{
    QTest::addColumn<int>("saveDays");
    QTest::addColumn<QStringList>("kept");

    // These survive at every period: a hidden name, a file, an undated name, a future day (11
    // March, after today) and a word.
    const QStringList always{QStringLiteral(".2020-01-01"), QStringLiteral("2000-01-01.txt"),
                             QStringLiteral("2024-03-05 copy"), QStringLiteral("2024-03-11"),
                             QStringLiteral("old")};
    // With today as 10 March, seven days reaches back to 3 March inclusive, so 3 March stays and 2
    // March goes.
    QTest::newRow("seven days") << 7
                                << always + QStringList{QStringLiteral("2024-03-03"),
                                                        QStringLiteral("2024-03-10")};
    QTest::newRow("zero keeps today only")
        << 0 << always + QStringList{QStringLiteral("2024-03-10")};
    QTest::newRow("negative is treated as zero")
        << -3 << always + QStringList{QStringLiteral("2024-03-10")};
    // 5000 days reaches well past 5 January 2023, about 430 days back, so every dated folder
    // stays.
    QTest::newRow("long period keeps all")
        << 5000
        << always + QStringList{QStringLiteral("2023-1-5"), QStringLiteral("2024-03-02"),
                                QStringLiteral("2024-03-03"), QStringLiteral("2024-03-10")};
}

void TestRetention::prune()
{
    QFETCH(int, saveDays);
    QFETCH(QStringList, kept);

    QTemporaryDir dir;
    const QString task = dir.filePath(QStringLiteral("备份/任务"));
    for (const char* name : {"2024-03-10", "2024-03-03", "2024-03-02", "2023-1-5", "2024-03-11",
                             "old", "2024-03-05 copy", ".2020-01-01"})
        QVERIFY(writeFile(task + u'/' + QString::fromUtf8(name) + QStringLiteral("/a.txt"), "x"));
    QVERIFY(writeFile(task + QStringLiteral("/2000-01-01.txt"), "x"));

    // The task path here ends in a slash, unlike in the other tests, and prune still finds its
    // folders. An empty list means nothing failed to delete.
    const QStringList failures =
        Retention::PruneOldBackups(task + u'/', saveDays, QDate(2024, 3, 10));
    QVERIFY(failures.isEmpty());
    kept.sort();
    QCOMPARE(entryNames(task), kept);
}

void TestRetention::expiredContentGoesButLinkTargetsSurvive()
{
    QTemporaryDir dir;
    const QString task = dir.filePath(QStringLiteral("task"));
    const QString expired = task + QStringLiteral("/2024-01-01");
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "x"));
    // The read-only file and the folder with its write bit removed must still go. Otherwise the
    // failure list would not be empty and "2024-01-01" would remain.
    QVERIFY(writeFile(expired + QStringLiteral("/sub/deep/.hidden"), "x"));
    QVERIFY(writeFile(expired + QStringLiteral("/readonly.txt"), "x"));
    QFile::setPermissions(expired + QStringLiteral("/readonly.txt"), QFileDevice::ReadOwner);
    QFile::setPermissions(expired + QStringLiteral("/sub/deep"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The link inside the expired folder is removed as a link, so the folder it points to keeps
    // its file.
    QVERIFY(QFile::link(outside, expired + QStringLiteral("/link")));
    // A dated name on a link in the task folder: never followed, never deleted.
    QVERIFY(QFile::link(outside, task + QStringLiteral("/2023-01-01")));

    QVERIFY(Retention::PruneOldBackups(task, 1, QDate(2024, 3, 10)).isEmpty());
    QCOMPARE(entryNames(task), QStringList{QStringLiteral("2023-01-01")});
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
}

void TestRetention::missingTaskFolderIsNoError()
{
    QTemporaryDir dir;
    // A task folder that does not exist yields no failures rather than an error.
    QVERIFY(Retention::PruneOldBackups(dir.filePath(QStringLiteral("none")), 0, QDate(2024, 3, 10))
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"

void TestRetention::newestIntactDay_data()
{
    QTest::addColumn<QStringList>("damaged"); // below the task folder
    QTest::addColumn<QString>("day");

    QTest::newRow("nothing damaged") << QStringList() << "2024-03-10";
    // Only the archive counts. With the 10 March zip damaged, that day no longer qualifies even
    // though its manifest is present.
    QTest::newRow("newest damaged")
        << QStringList{QStringLiteral("2024-03-10/2024-03-10.zip")} << "2024-03-09";
    // The older backup of the same day is intact.
    QTest::newRow("newest of two that day damaged")
        << QStringList{QStringLiteral("2024-03-09/2024-03-09 18_00_00.zip"),
                       QStringLiteral("2024-03-10/2024-03-10.zip")}
        << "2024-03-09";
    // With both 9 March archives damaged, the next intact day is 1 March. An empty string means no
    // intact day is left at all.
    QTest::newRow("every one damaged but the oldest")
        << QStringList{QStringLiteral("2024-03-10/2024-03-10.zip"),
                       QStringLiteral("2024-03-09/2024-03-09 18_00_00.zip"),
                       QStringLiteral("2024-03-09/2024-03-09 08_00_00.zip")}
        << "2024-03-01";
    QTest::newRow("every one damaged")
        << QStringList{QStringLiteral("2024-03-10/2024-03-10.zip"),
                       QStringLiteral("2024-03-09/2024-03-09 18_00_00.zip"),
                       QStringLiteral("2024-03-09/2024-03-09 08_00_00.zip"),
                       QStringLiteral("2024-03-01/2024-03-01 10_00_00.zip")}
        << "";
}

void TestRetention::newestIntactDay()
{
    QFETCH(QStringList, damaged);
    QFETCH(QString, day);

    QTemporaryDir dir;
    // Only "<day>.zip" or "<day> HH_MM_SS.zip" inside a day folder counts as a backup. That is why
    // 11 and 12 March, which hold only a manifest, a temporary or notes, are never returned even
    // though they are newer.
    const QString task = dir.filePath(QStringLiteral("备份/任务"));
    // Manifests and temporaries are no backups, and neither are other names.
    for (const char* name :
         {"2024-03-01/2024-03-01 10_00_00.zip", "2024-03-09/2024-03-09 08_00_00.zip",
          "2024-03-09/2024-03-09 18_00_00.zip", "2024-03-10/2024-03-10.zip",
          "2024-03-10/.2024-03-10.zip.b2sum", "2024-03-11/.2024-03-11.zip.b2sum",
          "2024-03-11/.2024-03-11 10_00_00.1a2b3c4d.partial", "2024-03-12/notes.txt"})
        QVERIFY(writeFile(task + u'/' + QString::fromUtf8(name), "x"));
    QStringList paths;
    for (const QString& path : damaged)
        paths << task + u'/' + path;
    QCOMPARE(Retention::NewestIntactDay(task, paths), day);
}

void TestRetention::lastGoodBackupOutlivesItsPeriod()
{
    QTemporaryDir dir;
    const QString task = dir.filePath(QStringLiteral("备份/任务"));
    for (const char* day : {"2024-03-01", "2024-03-08", "2024-03-09", "2024-03-10"}) {
        const QString name = QString::fromUtf8(day);
        QVERIFY(writeFile(task + u'/' + name + u'/' + name + QStringLiteral(".zip"), "x"));
        QVERIFY(
            writeFile(task + u'/' + name + u'/' + u'.' + name + QStringLiteral(".zip.b2sum"), "x"));
    }
    // Every backup since the first was found damaged, today's too.
    const QStringList damaged{task + QStringLiteral("/2024-03-08/2024-03-08.zip"),
                              task + QStringLiteral("/2024-03-09/2024-03-09.zip"),
                              task + QStringLiteral("/2024-03-10/2024-03-10.zip")};
    const QString kept = Retention::NewestIntactDay(task, damaged);
    QCOMPARE(kept, QStringLiteral("2024-03-01"));
    // With one day kept before 10 March, 8 March goes, 9 March stays by age, and 1 March stays
    // only because it is in the keep list along with today.
    QVERIFY(Retention::PruneOldBackups(task, 1, QDate(2024, 3, 10),
                                       {QStringLiteral("2024-03-10"), kept})
                .isEmpty());
    // A pruned day goes whole, its manifests with it.
    QCOMPARE(entryNames(task),
             (QStringList{QStringLiteral("2024-03-01"), QStringLiteral("2024-03-09"),
                          QStringLiteral("2024-03-10")}));
    // The kept day keeps both its archive and its hidden manifest.
    QCOMPARE(
        entryNames(task + QStringLiteral("/2024-03-01")),
        (QStringList{QStringLiteral(".2024-03-01.zip.b2sum"), QStringLiteral("2024-03-01.zip")}));
}
