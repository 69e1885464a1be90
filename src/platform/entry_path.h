#pragma once

#include "platform/extract_tree.h"

#include <QByteArray>

enum class EntryPath
{
    Inside,
    Empty,
    Outside
};

// Splits an entry name into the names below the destination.
inline EntryPath SplitEntryPath(const QByteArray& name, ExtractTree::Parts& parts)
{
    parts.clear();
    if (name.startsWith('/'))
        return EntryPath::Outside;
    for (const QByteArray& part : name.split('/')) {
        // By size first: a name of more than two bytes is neither.
        if (part.size() == 2 && part == "..")
            return EntryPath::Outside;
        if (!part.isEmpty() && !(part.size() == 1 && part.front() == '.'))
            parts.append(part);
    }
    return parts.isEmpty() ? EntryPath::Empty : EntryPath::Inside;
}
