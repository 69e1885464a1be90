#pragma once

#include <QString>

#include <utility>

// The outcome of an operation that can fail. An empty error means it succeeded;
// otherwise the error is one line ready to show the user.
struct Status
{
    QString error;

    bool ok() const { return error.isEmpty(); }
    static Status failed(QString reason) { return {std::move(reason)}; }
};

// A value, or the reason there is none.
template <typename T> struct Result
{
    T value{};
    QString error;

    bool ok() const { return error.isEmpty(); }
    static Result failed(QString reason) { return {T{}, std::move(reason)}; }
};
