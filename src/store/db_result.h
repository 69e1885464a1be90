#pragma once

#include <QString>

// Outcome of a settings-database operation: an empty error means success;
// otherwise it holds the database engine's own description, ready to show.
struct DbStatus
{
    QString error;
    bool ok() const { return error.isEmpty(); }
};

template <typename T> struct DbResult
{
    T value{};
    QString error;
    bool ok() const { return error.isEmpty(); }
};
