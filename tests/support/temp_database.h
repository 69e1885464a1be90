#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh settings database in a temporary folder for as long as the object
// lives; the store's default database comes back afterwards.
class TempDatabase
{
public:
    TempDatabase();
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The database file; made on first use.
    QString path() const;
    // A path in the same temporary folder, for a test's other files.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The newest row of the database's log of restores as "Success|Reason"; "" for none.
QString LastRestoreLogged();
