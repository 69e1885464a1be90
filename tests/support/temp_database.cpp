#include "temp_database.h"

#include "store/database.h"

TempDatabase::TempDatabase()
{
    ModDB::SetDatabasePath(path());
}

TempDatabase::~TempDatabase()
{
    ModDB::SetDatabasePath({});
}

QString TempDatabase::path() const
{
    return m_dir.filePath(QStringLiteral("setting.db"));
}
