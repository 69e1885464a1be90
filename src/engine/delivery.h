#pragma once

#include <QCoreApplication>
#include <QPointer>

// How work done on another thread reports back to the object that asked for it: the
// returned function hands `deliver(object)` to the application's thread, where it runs
// only if the object still exists by then.
template <typename T> auto DeliveryTo(T* object)
{
    return [self = QPointer<T>(object)](auto deliver) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, deliver] {
                if (self)
                    deliver(*self);
            },
            Qt::QueuedConnection);
    };
}
