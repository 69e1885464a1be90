#pragma once

#include <QtGlobal>

#include <sys/types.h>

#include <functional>
#include <vector>

// Moves file data between two descriptors by the fastest means the two file
// systems share: copy_file_range, else sendfile, else read and write.
class DataPump
{
public:
    struct Result
    {
        qint64 copied = 0;
        int error = 0;            // errno of the failure, 0 when none
        bool writeFailed = false; // the failure lies with the destination
    };

    // Copies at most `size` bytes, fewer when `in` ends early, telling `onChunk`
    // the size of each piece as it is written.
    Result pump(int in, int out, off_t size, const std::function<void(qint64)>& onChunk);

private:
    ssize_t readWrite(int in, int out, std::size_t chunk, Result& result);

    bool m_useCopyRange = true;
    bool m_useSendfile = true;
    std::vector<char> m_buffer;
};
