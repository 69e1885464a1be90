#pragma once

#include <QObject>
#include <QString>

// The child of that type and name. A missing one stops the test run with its
// name, rather than crashing on a null pointer later.
template <typename T> T* child(const QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("%s has no %s", qPrintable(parent->objectName()), name);
    return found;
}
