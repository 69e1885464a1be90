/*
 * Checks the background runner's window behaviour: hiding the main window on a desktop with no
 * notification area, what the tray icon and tray menu do while the About dialog is open, and the
 * modality of a dialog whose owner was never shown. Each test gets a temporary database, a manual
 * clock and dialog answers from init. Dialogs run by exec are inspected from zero-delay timers
 * that fire inside the dialog's own event loop, and those timers end the dialog so the test can
 * continue. PressCounter watches events application-wide and counts the mouse presses that land in
 * one window.
 */
#include "app/frm_back_run.h"
#include "app/frm_main.h"
#include "app/owner_modal_dialogs.h"
#include "dialog_answers.h"
#include "find_child.h"
#include "temp_database.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <optional>

namespace {

QAction* action(const QObject* owner, const char* name)
{
    return child<QAction>(owner, name);
}

bool shown(const QWidget* window)
{
    // A minimised window is still visible to Qt, so both conditions are needed.
    return window->isVisible() && !window->isMinimized();
}

// Counts the mouse presses that reach one window.
class PressCounter final : public QObject
{
public:
    explicit PressCounter(QWidget* window) : m_window(window)
    {
        // An application-wide filter sees each event before its target, including presses that
        // modal blocking would stop.
        QCoreApplication::instance()->installEventFilter(this);
    }

    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A press on any child widget counts for its top-level window.
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window)
            ++presses;
        // Returns false, so the event is never consumed.
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

class TestTrayMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void withoutTrayHidingMinimises_data();
    void withoutTrayHidingMinimises();
    void iconAnswersWhileADialogIsOpen();
    void dialogOfAWindowNeverShownIsModalToIt();

private:
    std::optional<TempDatabase> m_db;
    std::unique_ptr<ManualClock> m_clock;
    std::optional<DialogAnswers> m_answers;
};

void TestTrayMenu::init()
{
    m_db.emplace();
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m_answers.emplace();
}

void TestTrayMenu::cleanup()
{
    m_answers.reset();
    m_db.reset();
}

void TestTrayMenu::withoutTrayHidingMinimises_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("隐藏") << "隐藏";
    QTest::newRow("close box") << "close box";
    QTest::newRow("打开/隐藏") << "打开/隐藏";
}

void TestTrayMenu::withoutTrayHidingMinimises()
{
    QFETCH(QString, how);
    // Only desktops without a notification area are covered here, so the test is skipped wherever
    // one exists.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a notification area is here");
    frmBackRun background(*m_clock);
    background.start();
    frmMain* main = background.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main));

    // Two rounds check that hiding still minimises after the window has been shown again once.
    for (int round = 0; round < 2; ++round) {
        if (how == QStringLiteral("隐藏"))
            action(main, "mnuHide")->trigger();
        else if (how == QStringLiteral("close box"))
            QVERIFY(!main->close());
        else
            background.mnuShowAndHide_Click();
        // Still on the desktop, where the user can find it again.
        QVERIFY(main->isVisible());
        QTRY_VERIFY(main->isMinimized());

        // The same show/hide item brings the minimised window back.
        background.mnuShowAndHide_Click();
        QTRY_VERIFY(shown(main));
    }
}

void TestTrayMenu::iconAnswersWhileADialogIsOpen()
{
    frmBackRun background(*m_clock);
    background.start();
    frmMain* main = background.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    // The main window starts minimised, so activating the icon must bring it forward.
    main->showMinimized();
    QTRY_VERIFY(main->isMinimized());
    // A window of its own with no owner, as the icon is on a desktop.
    QWidget iconWindow;
    iconWindow.resize(22, 22);
    iconWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&iconWindow));
    PressCounter iconPresses(&iconWindow);
    PressCounter mainPresses(main);

    QString opened;
    Qt::WindowModality modality = Qt::NonModal;
    bool tiedToMain = false;
    bool reached = false;
    bool mainBlocked = false;
    bool broughtForward = false;
    bool stayedAfterShowAndHide = false;
    QStringList alsoOpened;
    // The zero-delay timer fires inside the About dialog's exec, which the trigger at the end
    // starts, so the dialog can be inspected while it is modal.
    QTimer::singleShot(0, this, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!about)
            return;
        opened = about->objectName();
        modality = about->windowHandle()->modality();
        tiedToMain = about->windowHandle()->transientParent() == main->windowHandle();
        // Emulates a click on the tray icon. The main window and the dialog must then be shown,
        // and the dialog must become the active window.
        Q_EMIT background.trayIcon()->activated(QSystemTrayIcon::Trigger);
        broughtForward = shown(main) && about->isVisible() &&
                         QTest::qWaitFor([about] { return QApplication::activeWindow() == about; });

        // A press in the separate icon window must get through, while a press in the main window
        // must be blocked by the window-modal dialog.
        QTest::mouseClick(iconWindow.windowHandle(), Qt::LeftButton);
        reached = iconPresses.presses == 1;
        QTest::mouseClick(main->windowHandle(), Qt::LeftButton);
        mainBlocked = mainPresses.presses == 0;

        background.mnuShowAndHide_Click();
        stayedAfterShowAndHide = shown(main) && about->isVisible();
        // Neither opens a second dialog over the first; one that did is closed here.
        for (const char* name : {"mnuSetting", "mnuAbout"}) {
            // Each action gets its own zero-delay check for a second modal, which it records and
            // closes. The check uses the dialog as its context, so it is dropped if the dialog is
            // gone.
            QTimer::singleShot(0, about, [&alsoOpened, about] {
                QWidget* top = QApplication::activeModalWidget();
                if (top && top != about) {
                    alsoOpened << top->objectName();
                    top->close();
                }
            });
            action(background.trayMenu(), name)->trigger();
        }
        // Rejecting ends exec, so the trigger call returns and the checks below run.
        about->reject();
    });
    action(background.trayMenu(), "mnuAbout")->trigger();

    QCOMPARE(opened, QStringLiteral("frmAbout"));
    QCOMPARE(modality, Qt::WindowModal);
    QVERIFY(tiedToMain);
    QVERIFY(reached);
    QVERIFY(mainBlocked);
    QVERIFY(broughtForward);
    QVERIFY(stayedAfterShowAndHide);
    QCOMPARE(alsoOpened, QStringList());
}

void TestTrayMenu::dialogOfAWindowNeverShownIsModalToIt()
{
    // As the main window of a program started hidden in the tray.
    OwnerModalDialogs modality;
    // The owner is never shown. The test checks that the dialog still names it as transient
    // parent, is window-modal, and leaves it hidden.
    QWidget owner;
    QDialog dialog(&owner);
    QWindow* tiedTo = nullptr;
    Qt::WindowModality shownAs = Qt::NonModal;
    // Reads the window handle while exec is running, because the handle's modality and parent are
    // set by then.
    QTimer::singleShot(0, this, [&] {
        tiedTo = dialog.windowHandle()->transientParent();
        shownAs = dialog.windowHandle()->modality();
        dialog.reject();
    });
    dialog.exec();
    QVERIFY(tiedTo);
    QCOMPARE(tiedTo, owner.windowHandle());
    QCOMPARE(shownAs, Qt::WindowModal);
    QVERIFY(!owner.isVisible());
}

QTEST_MAIN(TestTrayMenu)
#include "tst_tray_menu.moc"
