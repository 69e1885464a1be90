/*
 * Creates named child widgets at positions given in twips and converted through Twips, plus the
 * fixed-size dialogs, banner and OK and cancel pairs built from them. Each widget gets the widget
 * or dialog passed in as its parent. buttonPair wires only the cancel button to reject, so the
 * caller must connect the OK button.
 */
#include "ui/form_builder.h"

#include "ui/artwork.h"
#include "ui/twips.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace Form {

QLabel* label(QWidget* parent, const char* name, const QString& text, int xTwips, int yTwips)
{
    auto* label = named(new QLabel(text, parent), name);
    // Only a position is given, so adjustSize sizes the label to fit its text.
    label->move(Twips::point(xTwips, yTwips));
    label->adjustSize();
    return label;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* button = named(new QPushButton(text, parent), name);
    button->setGeometry(geometry);
    // With auto-default off, giving this button focus does not make Enter press it.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, const QRect& geometry, int maxLength)
{
    auto* box = named(new QLineEdit(parent), name);
    box->setGeometry(geometry);
    // A maxLength of 0 or less leaves Qt's default limit in place.
    if (maxLength > 0)
        box->setMaxLength(maxLength);
    return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* box = named(new QCheckBox(text, parent), name);
    box->setGeometry(geometry);
    return box;
}

void fixedDialog(QDialog* dialog, const char* name, int widthTwips, int heightTwips)
{
    named(dialog, name);
    // Gives a title and a close button but no minimize or maximize button; the last hint asks
    // Windows for a fixed-size border.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFixedSize(Twips::size(widthTwips, heightTwips));
}

QLabel* banner(QWidget* parent, const char* name)
{
    auto* picture = named(new QLabel(parent), name);
    // The banner's area across the top; setScaledContents stretches the pixmap to fit this
    // rectangle's pixel size.
    picture->setGeometry(Twips::rect(0, 0, 10200, 1155));
    picture->setPixmap(BannerPixmap());
    picture->setScaledContents(true);
    return picture;
}

namespace {

ButtonPair buttonPair(QDialog* dialog, const QString& okText, const QString& cancelText,
                      const QRect& ok, const QRect& cancel, EnterKey enter)
{
    ButtonPair pair{nullptr, nullptr};
    if (enter == EnterKey::PressesOk) {
        // Left auto-default, as in any dialog: Enter on a focused 取消 cancels.
        pair.ok = named(new QPushButton(okText, dialog), "btnOK");
        pair.ok->setGeometry(ok);
        pair.ok->setDefault(true);
        pair.cancel = named(new QPushButton(cancelText, dialog), "btnCancel");
        pair.cancel->setGeometry(cancel);
    } else {
        // button() turns auto-default off and neither button is made default, so Enter presses
        // neither one.
        pair.ok = button(dialog, "btnOK", okText, ok);
        pair.cancel = button(dialog, "btnCancel", cancelText, cancel);
    }
    // Only cancel is wired here; the caller connects ok and decides when to accept.
    QObject::connect(pair.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return pair;
}

} // namespace

ButtonPair okCancelButtons(QDialog* dialog, int okX, int cancelX, int yTwips, EnterKey enter)
{
    return buttonPair(dialog, QStringLiteral("确定"), QStringLiteral("取消"),
                      Twips::rect(okX, yTwips, 975, 375), Twips::rect(cancelX, yTwips, 975, 375),
                      enter);
}

ButtonPair enterEscButtons(QDialog* dialog, int okX, int cancelX, int yTwips)
{
    // Always PressesOk, as the labels promise. The buttons are 1200 twips wide, against 975 in
    // okCancelButtons, to fit the key names.
    return buttonPair(dialog, QStringLiteral("确定(Enter)"), QStringLiteral("取消(Esc)"),
                      Twips::rect(okX, yTwips, 1200, 375), Twips::rect(cancelX, yTwips, 1200, 375),
                      EnterKey::PressesOk);
}

} // namespace Form
