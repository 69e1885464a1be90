#pragma once

#include "platform/posix_handles.h"

#include <string>

// A file or symbolic link written under a hidden temporary name in the folder of
// its final name, then renamed over that name in one step. Until then whatever
// was there stays as it was; a temporary never committed is removed again.
class PartialEntry
{
public:
    PartialEntry(int folderFd, std::string finalName);
    ~PartialEntry();
    PartialEntry(const PartialEntry&) = delete;
    PartialEntry& operator=(const PartialEntry&) = delete;

    // Creates the temporary as an empty file, mode 0600; invalid, errno set, on failure.
    UniqueFd createFile();
    // Creates the temporary as a link to `target`; false, errno set, on failure.
    bool createSymlink(const char* target);
    // Creates the temporary as a hard link to `from` in `fromFolder`; false, errno set.
    bool createLink(int fromFolder, const char* from);
    // Renames the temporary over the final name; false, errno set, on failure.
    bool commit();

    const std::string& temporaryName() const { return m_temp; }

private:
    int m_folder;
    std::string m_final;
    std::string m_temp;
    bool m_created = false;
};

// ".<name>.<random>.partial", the name shortened so that the whole fits one folder entry.
std::string PartialName(const std::string& finalName);
