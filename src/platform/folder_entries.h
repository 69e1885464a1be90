#pragma once

#include <QString>

#include <optional>

// Whether the folder holds no entries at all, hidden ones included; nullopt when
// it can't be listed (then the copy itself will say why).
std::optional<bool> FolderIsEmpty(const QString& path);
