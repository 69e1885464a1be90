#include "ui/form_builder.h"

#include "ui/twips.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace Form {

QLabel* label(QWidget* parent, const char* name, const QString& text, int xTwips, int yTwips)
{
    auto* label = named(new QLabel(text, parent), name);
    label->move(Twips::point(xTwips, yTwips));
    label->adjustSize();
    return label;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* button = named(new QPushButton(text, parent), name);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, const QRect& geometry, int maxLength)
{
    auto* box = named(new QLineEdit(parent), name);
    box->setGeometry(geometry);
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

} // namespace Form
