#include "app/frm_main.h"
#include "dialog_answers.h"
#include "engine/clock.h"
#include "temp_database.h"

#include <QTest>

// What each window asks of the window manager: its border, its title-bar
// buttons and a size that shows its caption.
class TestWindowFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindowHasAFixedBorderAndNoMaximiseBox();
};

void TestWindowFrames::mainWindowHasAFixedBorderAndNoMaximiseBox()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    DialogAnswers answers;
    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    frmMain window(clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const Qt::WindowFlags flags = window.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));

    // Equal bounds are what the window manager reads as a fixed border.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.size(), window.minimumSize());
    QVERIFY(window.centralWidget()->geometry().bottom() < window.height());

    const QSize fixed = window.size();
    window.resize(fixed + QSize(200, 150));
    QCOMPARE(window.size(), fixed);
}

QTEST_MAIN(TestWindowFrames)
#include "tst_window_frames.moc"
