/*
 * Tests the frmTime dialog, which asks for a backup time point and inserts it into a QListWidget.
 * accepted and refused feed strings straight to TaskTime::ParseTimePoint and check the HH:MM text
 * from TimePointText. insertion calls the static frmTime::InsertTime on a bare list. The remaining
 * tests tie a real list to the dialog through myLoad, show it, and drive it by keys and clicks.
 * DialogAnswers is rebuilt for each test and its messages must be empty wherever no box is
 * expected.
 */
#include "dialog_answers.h"
#include "dialogs/frm_time.h"
#include "engine/task_time.h"
#include "find_child.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <optional>

namespace {

// "08:00,20:30" → {"08:00", "20:30"}; "" → an empty list.
QStringList times(const char* joined)
{
    return QString::fromLatin1(joined).split(u',', Qt::SkipEmptyParts);
}

// Reads the rows' texts top to bottom, for comparing with a QStringList.
QStringList entries(const QListWidget& list)
{
    QStringList texts;
    for (int row = 0; row < list.count(); ++row)
        texts << list.item(row)->text();
    return texts;
}

} // namespace

class TestFrmTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opensCentredWithTheDefaultSelected();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void insertion_data();
    void insertion();
    void okInsertsSelectsFirstAndCloses();
    void refusalKeepsTheDialogOpen();
    void cancelLeavesTheList_data();
    void cancelLeavesTheList();

private:
    std::optional<DialogAnswers> m_answers;
};

void TestFrmTime::init()
{
    m_answers.emplace();
}

void TestFrmTime::cleanup()
{
    m_answers.reset();
}

void TestFrmTime::opensCentredWithTheDefaultSelected()
{
    // An owner in a corner: the dialog still opens in the middle of the screen.
    QWidget editor;
    // The owner sits in the screen's top-left corner, so a dialog centred on its owner would be
    // far from the screen's centre.
    editor.setGeometry(0, 0, 200, 150);
    editor.show();
    frmTime dialog(&editor);
    dialog.show();

    QCOMPARE(dialog.windowTitle(), QStringLiteral("插入时间点"));
    QCOMPARE(dialog.palette().color(QPalette::Window), QColor(Qt::white));
    const QPoint offCentre =
        dialog.geometry().center() - dialog.screen()->availableGeometry().center();
    // Allows two pixels of total offset for rounding when halving odd sizes.
    QVERIFY2(offCentre.manhattanLength() <= 2, "opens centred on the screen");

    auto* txtTime = child<QLineEdit>(&dialog, "txtTime");
    QCOMPARE(txtTime->text(), QStringLiteral("00:00"));
    // The default text starts fully selected, so typing replaces it.
    QCOMPARE(txtTime->selectedText(), QStringLiteral("00:00"));
    QVERIFY(txtTime->font().bold());
    QCOMPARE(txtTime->font().pointSizeF(), 12.0);

    QCOMPARE(child<QLabel>(&dialog, "Label1")->text(), QStringLiteral("输入备份时间："));
    QMap<int, QString> hints;
    // Several labels share the name Label2 and are keyed by their index property. A missing index
    // shows up as an empty string in the comparisons below.
    for (const QLabel* label : dialog.findChildren<QLabel*>(QStringLiteral("Label2")))
        hints.insert(label->property("index").toInt(), label->text());
    QCOMPARE(hints.value(0), QStringLiteral("正确输入示例：(范围：00:00-23:59)"));
    QCOMPARE(hints.value(1), QStringLiteral("20:30"));
    QCOMPARE(hints.value(2), QStringLiteral("12"));

    auto* btnOK = child<QPushButton>(&dialog, "btnOK");
    QCOMPARE(btnOK->text(), QStringLiteral("确定"));
    // Being the default button lets Return in the line edit press btnOK, which
    // okInsertsSelectsFirstAndCloses relies on.
    QVERIFY(btnOK->isDefault());
    QCOMPARE(child<QPushButton>(&dialog, "btnCancel")->text(), QStringLiteral("取消"));
}

void TestFrmTime::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("time");

    // Each row maps an input to its normalised HH:MM text. A lone number is an hour, and parts are
    // zero-padded: "8:5" gives hour 8, minute 5, "08:05".
    QTest::newRow("example 20:30") << "20:30"
                                   << "20:30";
    QTest::newRow("example 12") << "12"
                                << "12:00";
    QTest::newRow("one digit hour") << "8"
                                    << "08:00";
    QTest::newRow("one digit both") << "8:5"
                                    << "08:05";
    QTest::newRow("midnight") << "0"
                              << "00:00";
    QTest::newRow("last minute") << "23:59"
                                 << "23:59";
    QTest::newRow("default text") << "00:00"
                                  << "00:00";
    // Blanks around the whole text and around each part are ignored.
    QTest::newRow("blanks") << " 7 "
                            << "07:00";
    QTest::newRow("blanks around parts") << " 9 : 05 "
                                         << "09:05";
    QTest::newRow("leading zeros") << "007"
                                   << "07:00";
    // A decimal passes only when its value is whole, and a sign only when the value stays in
    // range; "-0" counts as 0.
    QTest::newRow("whole decimal") << "12.0"
                                   << "12:00";
    QTest::newRow("whole decimal minute") << "6:30.00"
                                          << "06:30";
    QTest::newRow("trailing point") << "5."
                                    << "05:00";
    QTest::newRow("plus sign") << "+8:+5"
                               << "08:05";
    QTest::newRow("minus zero") << "-0:-0"
                                << "00:00";
}

void TestFrmTime::accepted()
{
    QFETCH(QString, text);
    QFETCH(QString, time);

    const std::optional<QTime> parsed = TaskTime::ParseTimePoint(text);
    QVERIFY(parsed);
    QCOMPARE(TaskTime::TimePointText(*parsed), time);
}

void TestFrmTime::refused_data()
{
    QTest::addColumn<QString>("text");

    // Refused: hours past 23 or minutes past 59, negatives, fractions, missing parts, extra
    // colons, letters, the full-width colon, exponent form, and an hour of 400 nines too large for
    // any integer.
    QTest::newRow("hour 24") << "24";
    QTest::newRow("24:00") << "24:00";
    QTest::newRow("minute 60") << "12:60";
    QTest::newRow("negative") << "-1";
    QTest::newRow("negative minute") << "12:-1";
    QTest::newRow("half hour") << "12.5";
    QTest::newRow("fractional minute") << "12:30.5";
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " ";
    QTest::newRow("no hour") << ":30";
    QTest::newRow("no minute") << "12:";
    QTest::newRow("colon only") << ":";
    QTest::newRow("two colons") << "1:2:3";
    QTest::newRow("letters") << "abc";
    QTest::newRow("full-width colon") << "12：30";
    QTest::newRow("exponent") << "1e1";
    QTest::newRow("huge hour") << QString(400, u'9');
}

void TestFrmTime::refused()
{
    QFETCH(QString, text);

    // Refusal is an empty optional.
    QVERIFY(!TaskTime::ParseTimePoint(text));
}

void TestFrmTime::insertion_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QStringList>("after");

    // Each row starts from a list, inserts one time, and gives the list expected afterwards.
    const QStringList two = times("08:00,20:30");
    QTest::newRow("between") << two << "12:00" << times("08:00,12:00,20:30");
    QTest::newRow("after last") << two << "21:00" << times("08:00,20:30,21:00");
    QTest::newRow("before first") << two << "07:00" << times("07:00,08:00,20:30");
    // A time already listed before the insertion point leaves the list unchanged.
    QTest::newRow("already listed") << two << "08:00" << two;
    QTest::newRow("already listed last") << two << "20:30" << two;
    QTest::newRow("empty list") << times("") << "12:00" << times("12:00");
    // A stored list out of order is not re-sorted: the time goes before the first greater entry.
    QTest::newRow("unsorted stored list")
        << times("20:00,08:00") << "09:00" << times("09:00,20:00,08:00");
    // Inserting 08:00 into 20:00,08:00 gives 08:00,20:00,08:00. The first entry, 20:00, is already
    // greater, so the time goes in front and the later 08:00 is never reached as a duplicate.
    QTest::newRow("unsorted, listed later")
        << times("20:00,08:00") << "08:00" << times("08:00,20:00,08:00");
}

void TestFrmTime::insertion()
{
    QFETCH(QStringList, before);
    QFETCH(QString, time);
    QFETCH(QStringList, after);

    QListWidget list;
    list.addItems(before);
    // The last row is made current, so the test can see InsertTime move the selection to row 0.
    if (!before.isEmpty())
        list.setCurrentRow(before.size() - 1);

    frmTime::InsertTime(&list, time);

    QCOMPARE(entries(list), after);
    QCOMPARE(list.currentRow(), 0);
    // Row 0 is both current and the only selected item after every insertion, the unchanged-list
    // rows included.
    QCOMPARE(list.selectedItems(), QList<QListWidgetItem*>{list.item(0)});
}

void TestFrmTime::okInsertsSelectsFirstAndCloses()
{
    QListWidget list;
    list.addItems(times("08:00,20:30"));
    list.setCurrentRow(1);

    frmTime dialog;
    // myLoad ties the dialog to the list it will insert into.
    dialog.myLoad(&list);
    dialog.show();
    auto* txtTime = dialog.findChild<QLineEdit*>(QStringLiteral("txtTime"));
    // Typing replaces the selected default.
    QTest::keyClicks(txtTime, QStringLiteral("12"));
    QCOMPARE(txtTime->text(), QStringLiteral("12"));
    // Return presses btnOK, which reads 12 as 12:00, inserts it between the two entries and
    // accepts.
    QTest::keyClick(txtTime, Qt::Key_Return);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(entries(list), times("08:00,12:00,20:30"));
    QCOMPARE(list.currentRow(), 0);
    QCOMPARE(m_answers->messages, QStringList());
}

void TestFrmTime::refusalKeepsTheDialogOpen()
{
    QListWidget list;
    list.addItem(QStringLiteral("08:00"));

    frmTime dialog;
    dialog.myLoad(&list);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* txtTime = dialog.findChild<QLineEdit*>(QStringLiteral("txtTime"));
    // 24:00 is refused for hour 24. The cursor is moved and focus is put on btnOK, so the checks
    // below can see the dialog reset both.
    txtTime->setText(QStringLiteral("24:00"));
    txtTime->setCursorPosition(2);
    dialog.findChild<QPushButton*>(QStringLiteral("btnOK"))->setFocus();

    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);

    QCOMPARE(m_answers->messages, QStringList{QStringLiteral("提示|时间格式不正确！")});
    // The box belongs to the dialog, not to the whole program.
    QCOMPARE(m_answers->owners, QStringList{QStringLiteral("frmTime")});
    QVERIFY(dialog.isVisible());
    QCOMPARE(entries(list), times("08:00"));
    // After the refusal the whole text is selected again and the line edit has focus, so the next
    // typing replaces it.
    QCOMPARE(txtTime->selectedText(), QStringLiteral("24:00"));
    QVERIFY(txtTime->hasFocus());

    // The user can correct the text and go on.
    QTest::keyClicks(txtTime, QStringLiteral("23:00"));
    QTest::keyClick(txtTime, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    // 23:00 is later than 08:00, so it goes last.
    QCOMPARE(entries(list), times("08:00,23:00"));
}

void TestFrmTime::cancelLeavesTheList_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("cancel button") << "button";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close box") << "close";
}

void TestFrmTime::cancelLeavesTheList()
{
    QFETCH(QString, how);

    QListWidget list;
    list.addItems(times("08:00,20:30"));
    list.setCurrentRow(1);

    frmTime dialog;
    dialog.myLoad(&list);
    dialog.show();
    auto* txtTime = dialog.findChild<QLineEdit*>(QStringLiteral("txtTime"));
    txtTime->setText(QStringLiteral("12:00"));

    // Three ways to reject. For the close box, close() returns true when the close went through.
    if (how == QStringLiteral("button"))
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel")),
                          Qt::LeftButton);
    else if (how == QStringLiteral("escape"))
        QTest::keyClick(txtTime, Qt::Key_Escape);
    else
        QVERIFY(dialog.close());

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(entries(list), times("08:00,20:30"));
    // The current row stays 1: a cancel touches nothing in the list.
    QCOMPARE(list.currentRow(), 1);
    QCOMPARE(m_answers->messages, QStringList());
}

QTEST_MAIN(TestFrmTime)
#include "tst_frm_time.moc"
