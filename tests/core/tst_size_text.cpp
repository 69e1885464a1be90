/*
 * Table-driven test of SizeText. Counts below 1024 appear as whole bytes; larger ones use
 * 1024-based KB, MB and GB with one decimal, and GB is the largest unit.
 */
#include "engine/size_text.h"

#include <QTest>

class TestSizeText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizes_data();
    void sizes();
};

void TestSizeText::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << qint64(0) << "0 字节";
    QTest::newRow("bytes") << qint64(19) << "19 字节";
    QTest::newRow("just under a KB") << qint64(1023) << "1023 字节";
    QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("KB with a decimal") << qint64(1874) << "1.8 KB";
    // 1048556 bytes is 1023.98 KB, which would show as 1024.0 KB; the expected text moves up to
    // 1.0 MB.
    QTest::newRow("rounds up into MB") << qint64(1024 * 1024 - 20) << "1.0 MB";
    QTest::newRow("MB") << qint64(12.3 * 1024 * 1024) << "12.3 MB";
    // 5,000,000,000 / 1,073,741,824 is about 4.66, shown as 4.7.
    QTest::newRow("GB") << qint64(5'000'000'000) << "4.7 GB";
    QTest::newRow("beyond GB stays GB") << qint64(3) * 1024 * 1024 * 1024 * 1024 << "3072.0 GB";
}

void TestSizeText::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SizeText(bytes), text);
}

QTEST_GUILESS_MAIN(TestSizeText)
#include "tst_size_text.moc"
