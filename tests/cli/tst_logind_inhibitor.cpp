/*
 * Tests LogindInhibitor against MockLogind, or against a bus where logind is absent. take() must
 * produce exactly one answered signal in every case. held() and the mock's inhibitor list show
 * whether the delay lock is in place, and release() must leave none behind. shutdownStarting must
 * fire only for a shutdown that is starting. Each test that needs the mock skips, giving its
 * missing() text, when that text is non-empty.
 */
#include "mock_logind.h"
#include "platform/logind_inhibitor.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The single entry the mock lists while the lock is held: what, who, why and mode, joined with
// '|'.
const QString OurInhibitor = QStringLiteral("shutdown|Varnik备份器|正在进行退出时的备份|delay");

} // namespace

class TestLogindInhibitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quietWithoutLogind_data();
    void quietWithoutLogind();
    void heldUntilReleased_data();
    void heldUntilReleased();
    void onlyAComingShutdownIsTold();
};

void TestLogindInhibitor::quietWithoutLogind_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::newRow("no system bus") << false;
    QTest::newRow("a system bus without logind") << true;
}

void TestLogindInhibitor::quietWithoutLogind()
{
    QFETCH(bool, busThere);
    std::unique_ptr<MockLogind> bareBus;
    // A connection to a socket path that does not exist, so it never connects. In the second row a
    // bare mock bus replaces it.
    QDBusConnection bus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/varnik-test-bus"), QStringLiteral("nowhere"));
    if (busThere) {
        bareBus = std::make_unique<MockLogind>(MockLogind::On::Nothing);
        if (!bareBus->missing().isEmpty())
            QSKIP(qPrintable(bareBus->missing()));
        bus = bareBus->bus();
    }
    // Any warning fails the test, so a missing bus or logind must be handled without a word.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

    LogindInhibitor inhibitor(bus);
    QSignalSpy answered(&inhibitor, &LogindInhibitor::answered);
    inhibitor.take();
    QTRY_COMPARE(answered.size(), 1);
    QVERIFY(!inhibitor.held());
    inhibitor.release();
    // connectToBus returns an existing connection of the same name, so this one is dropped before
    // the next row reuses "nowhere".
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

void TestLogindInhibitor::heldUntilReleased_data()
{
    QTest::addColumn<bool>("releasedBeforeAnswer");
    QTest::newRow("released once held") << false;
    QTest::newRow("released while being granted") << true;
}

void TestLogindInhibitor::heldUntilReleased()
{
    QFETCH(bool, releasedBeforeAnswer);
    MockLogind logind;
    if (!logind.missing().isEmpty())
        QSKIP(qPrintable(logind.missing()));

    LogindInhibitor inhibitor(logind.bus());
    QSignalSpy answered(&inhibitor, &LogindInhibitor::answered);
    inhibitor.take();
    // Releasing right after take(), before logind replies. The grant that comes later must be
    // given back, and answered must still come exactly once.
    if (releasedBeforeAnswer)
        inhibitor.release();
    QTRY_COMPARE(answered.size(), 1);
    if (!releasedBeforeAnswer) {
        QVERIFY(inhibitor.held());
        // Exactly one lock, which is this object's.
        QCOMPARE(logind.inhibitors(), QStringList{OurInhibitor});
        inhibitor.release();
    }
    QVERIFY(!inhibitor.held());
    // logind lets the shutdown go on once the descriptor is closed.
    QTRY_COMPARE(logind.inhibitors(), QStringList());
}

void TestLogindInhibitor::onlyAComingShutdownIsTold()
{
    MockLogind logind;
    if (!logind.missing().isEmpty())
        QSKIP(qPrintable(logind.missing()));
    LogindInhibitor inhibitor(logind.bus());
    QSignalSpy answered(&inhibitor, &LogindInhibitor::answered);
    // Counts shutdownStarting separately from answered, so the two signals are not confused.
    QSignalSpy starting(&inhibitor, &LogindInhibitor::shutdownStarting);
    inhibitor.take();
    QTRY_COMPARE(answered.size(), 1);

    // Signals come in order: once the second is told, the first was passed over.
    QVERIFY(logind.prepareForShutdown(false));
    QVERIFY(logind.prepareForShutdown(true));
    // Only the announcement with true reaches shutdownStarting; the one with false does not.
    QTRY_COMPARE(starting.size(), 1);
}

QTEST_GUILESS_MAIN(TestLogindInhibitor)
#include "tst_logind_inhibitor.moc"
