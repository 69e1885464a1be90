/*
 * Small shared widget chores: putting the user back in a refused entry box, centring a window on a
 * screen's available area, and forcing a white background.
 */
#include "ui/widget_helpers.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QStyle>

void SelectAllText(QLineEdit* box)
{
    if (!box->hasFocus())
        box->setFocus();
    box->selectAll();
}

void CenterOnScreen(QWidget* window, const QWidget* owner)
{
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    // QGuiApplication::primaryScreen() is null when no screen is attached; the window then keeps
    // its position.
    if (!screen)
        return;
    // An explicit position also keeps QDialog from centring on its owner.
    window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                            screen->availableGeometry()));
}

void PaintWhite(QWidget* widget)
{
    QPalette white = widget->palette();
    white.setColor(QPalette::Window, Qt::white);
    widget->setPalette(white);
    // Without auto-fill, the Window colour is never painted behind the widget.
    widget->setAutoFillBackground(true);
}
