#include "app/frm_main.h"
#include "dialog_answers.h"
#include "dialogs/exit_wait_dialog.h"
#include "engine/app_identity.h"
#include "engine/clock.h"
#include "temp_database.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>

// What each window asks of the window manager: its border, its title-bar
// buttons and a size that shows its caption.
class TestWindowFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindowHasAFixedBorderAndNoMaximiseBox();
    void exitWaitWindowShowsItsWholeCaption();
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

void TestWindowFrames::exitWaitWindowShowsItsWholeCaption()
{
    ExitWaitDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), AppCaption());

    // Window managers draw the title in the title font, often bold, beside the
    // window's icon and buttons.
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const int caption = QFontMetrics(titleFont).horizontalAdvance(AppCaption());
    const int buttons = 3 * dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    QVERIFY2(dialog.width() >= caption + buttons,
             qPrintable(QStringLiteral("%1 pixels wide for a caption of %2 and buttons of %3")
                            .arg(dialog.width())
                            .arg(caption)
                            .arg(buttons)));
}

QTEST_MAIN(TestWindowFrames)
#include "tst_window_frames.moc"
