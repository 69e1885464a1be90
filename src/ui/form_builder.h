#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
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

} // namespace Form
