#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRect;
class QWidget;

// The small steps every window takes to lay out its controls.
namespace Form {

template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Sized to its text, so a wider font never clips it.
QLabel* label(QWidget* parent, const char* name, const QString& text, int xTwips, int yTwips);

// With autoDefault off: Enter in a box must not press it.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry);

// A maxLength of 0 or less keeps the unlimited default.
QLineEdit* lineEdit(QWidget* parent, const char* name, const QRect& geometry, int maxLength = 0);

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, const QRect& geometry);

// A dialog of its design size that the user can't resize; its title bar has
// only the close box.
void fixedDialog(QDialog* dialog, const char* name, int widthTwips, int heightTwips);

// The main window's banner picture at the top left, 10200 × 1155 twips;
// a narrower window shows its left part.
QLabel* banner(QWidget* parent, const char* name);

struct ButtonPair
{
    QPushButton* ok;
    QPushButton* cancel;
};

enum class EnterKey
{
    PressesOk,   // 确定 is the default button; a focused button takes Enter itself
    PressesNone, // neither button ever takes Enter
};

// 确定 and 取消 side by side, 975 × 375 twips. 取消 rejects the dialog like Esc
// and the close box; what 确定 does is the caller's.
ButtonPair okCancelButtons(QDialog* dialog, int okX, int cancelX, int yTwips, EnterKey enter);
// The same as "确定(Enter)" and "取消(Esc)", 1200 × 375 twips, Enter pressing 确定.
ButtonPair enterEscButtons(QDialog* dialog, int okX, int cancelX, int yTwips);

} // namespace Form
