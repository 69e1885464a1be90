#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <string>

// The path of the entry a walk of folders is at, kept as native bytes.

// Appends "/name" to a path for as long as one entry is being handled.
class PathPart
{
public:
    PathPart(std::string& path, const char* name) : m_path(path), m_size(path.size())
    {
        if (m_path != "/")
            m_path += '/';
        m_path += name;
    }
    PathPart(const PathPart&) = delete;
    PathPart& operator=(const PathPart&) = delete;
    ~PathPart() { m_path.resize(m_size); }

private:
    std::string& m_path;
    std::size_t m_size;
};

inline std::string NativePath(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}

// As shown in messages.
inline QString ShownPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}
