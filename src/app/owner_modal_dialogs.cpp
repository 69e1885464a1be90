#include "app/owner_modal_dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

OwnerModalDialogs::OwnerModalDialogs(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool OwnerModalDialogs::eventFilter(QObject* watched, QEvent* event)
{
    // The show event comes before the window reaches the screen, which is the
    // last moment its modality can change.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* dialog = static_cast<QWidget*>(watched);
    if (!dialog->isWindow() || !dialog->parentWidget() ||
        dialog->windowModality() != Qt::ApplicationModal)
        return false;
    // Cleared first: setting the modality alone leaves the window as it is once
    // it has been asked to be modal.
    dialog->setAttribute(Qt::WA_ShowModal, false);
    dialog->setWindowModality(Qt::WindowModal);
    // An owner never shown (the program started hidden) had no window to tie
    // the dialog to when the dialog's window was made.
    QWindow* window = dialog->windowHandle();
    QWidget* owner = dialog->parentWidget()->window();
    if (window && !window->transientParent()) {
        owner->winId();
        window->setTransientParent(owner->windowHandle());
    }
    return false;
}
