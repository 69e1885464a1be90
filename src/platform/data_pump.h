#pragma once

#include <QtGlobal>

#include <sys/stat.h>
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
        bool changing = false;    // the file changed during every copy; the last one was kept
    };
    using ChunkCallback = std::function<void(qint64)>;

    // Copies the regular file `in`, as `st` describes it when opened, into the empty
    // file `out`, both at offset 0; the holes of a sparse file stay holes. A file whose
    // size or times differ after a copy is copied again, three copies at most; `st`
    // ends as the file stood after the last one. `onChunk` hears of each piece as it
    // is written, including those of copies made again.
    Result copyFile(int in, int out, struct stat& st, const ChunkCallback& onChunk);

private:
    // Copies at most `size` bytes from the current offsets, fewer when `in` ends early.
    Result pump(int in, int out, off_t size, const ChunkCallback& onChunk);
    // As pump from offset 0, but only the data between the holes is moved.
    Result pumpAroundHoles(int in, int out, off_t size, const ChunkCallback& onChunk);
    ssize_t readWrite(int in, int out, std::size_t chunk, Result& result);

    bool m_useCopyRange = true;
    bool m_useSendfile = true;
    std::vector<char> m_buffer;
};
