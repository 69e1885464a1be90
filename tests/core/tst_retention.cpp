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
};

void TestRetention::datedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("date");
    QTest::newRow("day") << "2024-03-05" << QDate(2024, 3, 5);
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

    const QStringList always{QStringLiteral(".2020-01-01"), QStringLiteral("2000-01-01.txt"),
                             QStringLiteral("2024-03-05 copy"), QStringLiteral("2024-03-11"),
                             QStringLiteral("old")};
    QTest::newRow("seven days") << 7
                                << always + QStringList{QStringLiteral("2024-03-03"),
                                                        QStringLiteral("2024-03-10")};
    QTest::newRow("zero keeps today only")
        << 0 << always + QStringList{QStringLiteral("2024-03-10")};
    QTest::newRow("negative is treated as zero")
        << -3 << always + QStringList{QStringLiteral("2024-03-10")};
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
    QVERIFY(writeFile(expired + QStringLiteral("/sub/deep/.hidden"), "x"));
    QVERIFY(writeFile(expired + QStringLiteral("/readonly.txt"), "x"));
    QFile::setPermissions(expired + QStringLiteral("/readonly.txt"), QFileDevice::ReadOwner);
    QFile::setPermissions(expired + QStringLiteral("/sub/deep"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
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
    QVERIFY(Retention::PruneOldBackups(dir.filePath(QStringLiteral("none")), 0, QDate(2024, 3, 10))
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"
