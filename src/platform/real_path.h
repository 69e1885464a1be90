#pragma once

#include <QByteArray>

#include <cstdlib>
#include <memory>

#include <stdlib.h>

// The path with every link, "." and ".." resolved (realpath); false when some
// part of it does not exist. path and real may be the same object.
inline bool RealPath(const QByteArray& path, QByteArray& real)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(path.constData(), nullptr), &std::free);
    if (!resolved)
        return false;
    real = resolved.get();
    return true;
}
