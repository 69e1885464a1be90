#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// An entry below a source that a backup left out, and why; the words for it are
// chosen where it is shown.
struct SkippedItem
{
    enum class Kind
    {
        Entry,
        File,
        Folder,
        Link,
    };
    enum class Why
    {
        Unreadable, // errnum says why
        Vanished,   // deleted after its folder was listed
        Replaced,   // something of another kind took its place after the listing
        NoSnapshot, // the live settings database could not be read; detail says why
    };
    QByteArray path; // native bytes, absolute
    Kind kind = Kind::Entry;
    Why why = Why::Unreadable;
    int errnum = 0;
    QString detail;

    friend bool operator==(const SkippedItem&, const SkippedItem&) = default;
};

using SkippedItems = QList<SkippedItem>;
