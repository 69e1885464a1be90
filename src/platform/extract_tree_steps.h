#pragma once

#include "platform/extract_tree.h"
#include "platform/partial_file.h"

#include <QByteArray>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// What both halves of ExtractTree (extract_tree.cpp, extract_tree_batch.cpp) use.
namespace ExtractTreeSteps {

using Error = ExtractTree::Error;

inline Error systemError(int errnum, const QByteArray& path, bool folder = false)
{
    return {Error::System, errnum, path, folder};
}

// Runs make with fresh temporary names until one is free; make returns -1 with errno set
// on failure, as the *at() calls do.
template <typename Make> int makeTemporary(const QByteArray& name, QByteArray& temporary, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = QByteArray::fromStdString(PartialName(name.toStdString()));
        const int result = make(temporary.constData());
        if (result >= 0 || errno != EEXIST)
            return result;
    }
    return -1;
}

// Puts the finished temporary in the place of name; an empty folder in the way goes.
inline int replace(int folder, const QByteArray& temporary, const QByteArray& name)
{
    if (::renameat(folder, temporary.constData(), folder, name.constData()) == 0)
        return 0;
    const int errnum = errno;
    if (errnum == EISDIR && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0)
        return ::renameat(folder, temporary.constData(), folder, name.constData());
    errno = errnum;
    return -1;
}

} // namespace ExtractTreeSteps
