/*
 * Checks ParseNumber, which turns text into a double or returns nullopt. Plain decimal text with
 * an optional sign, an optional point and surrounding blanks must parse. Exponents, grouping, hex,
 * inf, nan, inner blanks and non-ASCII digits must not.
 */
#include "engine/number_text.h"

#include <QTest>

#include <cmath>

class TestNumberText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numbers_data();
    void numbers();
    void notNumbers_data();
    void notNumbers();
    void beyondDoubleStaysOutOfRange();
};

void TestNumberText::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("whole") << "12" << 12.0;
    QTest::newRow("leading zeros") << "007" << 7.0;
    QTest::newRow("zero") << "0" << 0.0;
    QTest::newRow("fraction") << "12.5" << 12.5;
    // Either side of the point may be empty, but not both: "." and "+." are rejected.
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("leading point") << ".5" << 0.5;
    QTest::newRow("zero fraction") << "12.000" << 12.0;
    QTest::newRow("plus") << "+8" << 8.0;
    QTest::newRow("minus") << "-1" << -1.0;
    QTest::newRow("blanks around") << "  7 " << 7.0;
    QTest::newRow("tab and sign") << "\t-3.25\t" << -3.25;
    // U+3000 is trimmed like an ASCII blank, so trimming is not limited to spaces and tabs.
    QTest::newRow("ideographic space") << "\u30008\u3000" << 8.0;
    QTest::newRow("long") << "123456789012" << 123456789012.0;
}

void TestNumberText::numbers()
{
    QFETCH(QString, text);
    QFETCH(double, value);

    const std::optional<double> parsed = ParseNumber(text);
    QVERIFY(parsed.has_value());
    QCOMPARE(*parsed, value);
}

void TestNumberText::notNumbers_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("point only") << ".";
    QTest::newRow("sign and point") << "+.";
    QTest::newRow("two points") << "1.2.3";
    QTest::newRow("two signs") << "--1";
    QTest::newRow("sign after blank inside") << "- 1";
    QTest::newRow("blank inside") << "1 2";
    QTest::newRow("trailing sign") << "1-";
    // Forms a general double parser such as strtod accepts, rejected here.
    QTest::newRow("exponent") << "1e5";
    QTest::newRow("grouping") << "1,000";
    QTest::newRow("hex") << "0x10";
    QTest::newRow("inf") << "inf";
    QTest::newRow("nan") << "nan";
    QTest::newRow("letters") << "abc";
    QTest::newRow("trailing letter") << "12a";
    QTest::newRow("colon") << "2:3";
    // Full-width and Arabic-Indic digits are rejected, so only ASCII digits count.
    QTest::newRow("full-width digits") << "１２";
    QTest::newRow("arabic-indic digit") << "\u0661";
}

void TestNumberText::notNumbers()
{
    QFETCH(QString, text);

    QCOMPARE(ParseNumber(text), std::nullopt);
}

void TestNumberText::beyondDoubleStaysOutOfRange()
{
    // Too large for a double: still a number, and never mistaken for a small one.
    const std::optional<double> huge = ParseNumber(QString(400, u'9'));
    QVERIFY(huge.has_value());
    QVERIFY(*huge > 1e300);
    const std::optional<double> negative = ParseNumber(u'-' + QString(400, u'9'));
    QVERIFY(negative.has_value());
    QVERIFY(*negative < -1e300);

    // Too small: must not become a whole 0.
    const std::optional<double> tiny =
        ParseNumber(QStringLiteral("0.") + QString(400, u'0') + u'1');
    QVERIFY(tiny.has_value());
    QVERIFY(*tiny != std::trunc(*tiny));
}

QTEST_GUILESS_MAIN(TestNumberText)
#include "tst_number_text.moc"
