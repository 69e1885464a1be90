#include "platform/extract_tree.h"
#include "platform/restore_checks.h"

#include <QTest>

using Sizes = QList<std::pair<qint64, qint64>>; // written, freed
Q_DECLARE_METATYPE(Sizes)

class TestRestoreSpace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void needed_data();
    void needed();
};

void TestRestoreSpace::needed_data()
{
    constexpr qint64 MiB = 1 << 20;
    constexpr qint64 batch = ExtractTree::kBatchBytes;
    QTest::addColumn<Sizes>("files");
    QTest::addColumn<qint64>("needed");

    QTest::newRow("nothing replaced") << Sizes{{10, 0}, {20, 0}} << qint64(30);
    // One batch: the new files are all written before the old ones go.
    QTest::newRow("a small restore over itself") << Sizes{{10, 10}, {20, 20}} << qint64(30);
    QTest::newRow("smaller than before") << Sizes{{10, 40}} << qint64(10);
    // Beyond a batch, the old files go as the new ones come.
    Sizes large;
    for (int i = 0; i < 1024; ++i)
        large.append({MiB, MiB});
    QTest::newRow("a large restore over itself") << large << batch + MiB;
    large.append({64 * MiB, 0});
    QTest::newRow("and one new large file") << large << 64 * MiB + batch + 64 * MiB;
}

void TestRestoreSpace::needed()
{
    QFETCH(Sizes, files);
    QFETCH(qint64, needed);
    RestoreChecks::Space space;
    for (const auto& [written, freed] : std::as_const(files))
        space.add(written, freed);
    QCOMPARE(space.needed(), needed);
}

QTEST_GUILESS_MAIN(TestRestoreSpace)
#include "tst_restore_space.moc"
