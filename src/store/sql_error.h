#pragma once

#include <QSqlError>
#include <QString>

// The database engine's own description of a failure, as the user is shown it.
inline QString engineErrorText(const QSqlError& error)
{
    const QString text = error.databaseText();
    return text.isEmpty() ? error.text() : text;
}
