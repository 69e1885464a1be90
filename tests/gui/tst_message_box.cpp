/*
 * Checks that MessageBox::build takes the icon and the set of button labels from the kind alone,
 * and passes the text, title and parent through unchanged; one data row per kind feeds the single
 * test.
 */
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

class TestMessageBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kindChoosesIconAndButtons_data();
    void kindChoosesIconAndButtons();
};

void TestMessageBox::kindChoosesIconAndButtons_data()
{
    QTest::addColumn<MessageBox::Kind>("kind");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QStringList>("buttons");

    // The caption plays no part: an error under "提示" is still an error.
    QTest::newRow("information") << MessageBox::Kind::Information << QMessageBox::Information
                                 << QStringList{QStringLiteral("确定")};
    // The caption is the same in every row, so only the kind can tell an error from an information
    // box.
    QTest::newRow("error") << MessageBox::Kind::Error << QMessageBox::Critical
                           << QStringList{QStringLiteral("确定")};
    QTest::newRow("question") << MessageBox::Kind::Question << QMessageBox::Question
                              << QStringList{QStringLiteral("确定"), QStringLiteral("取消")};
}

void TestMessageBox::kindChoosesIconAndButtons()
{
    QFETCH(MessageBox::Kind, kind);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QStringList, buttons);

    // Declared before the box, so the box is destroyed first when the test returns; the box must
    // report this widget as its parent.
    QWidget owner;
    const std::unique_ptr<QMessageBox> box =
        MessageBox::build(&owner, {kind, QStringLiteral("文字"), QStringLiteral("提示")});
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
    QCOMPARE(box->text(), QStringLiteral("文字"));
    QCOMPARE(box->parentWidget(), &owner);
    QStringList texts;
    for (const QAbstractButton* button : box->buttons())
        texts << button->text();
    // Both lists are sorted before comparing, so button order is ignored and only the labels
    // count: a question box passes with OK and Cancel in either order.
    texts.sort();
    buttons.sort();
    QCOMPARE(texts, buttons);
}

QTEST_MAIN(TestMessageBox)
#include "tst_message_box.moc"
