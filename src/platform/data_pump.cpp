#include "platform/data_pump.h"

#include "platform/source_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/sendfile.h>
#include <unistd.h>

namespace {

constexpr std::size_t ChunkSize = 8 << 20;
constexpr std::size_t BufferSize = 1 << 20;
// One copy, and two more for a file that was busy while it was read.
constexpr int MaxCopies = 3;

bool isWriteError(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
}

DataPump::Result failure(int err, bool writeFailed)
{
    DataPump::Result result;
    result.error = err;
    result.writeFailed = writeFailed;
    return result;
}

} // namespace

DataPump::Result DataPump::copyFile(int in, int out, struct stat& st, const ChunkCallback& onChunk)
{
    for (int copy = 1;; ++copy) {
        // Fewer blocks than the size needs: there are holes worth keeping, as cp decides.
        const bool sparse = off_t(st.st_blocks) * 512 < st.st_size;
        const ReadSpan span;
        Result result = sparse ? pumpAroundHoles(in, out, st.st_size, onChunk)
                               : pump(in, out, st.st_size, onChunk);
        if (result.error != 0)
            return result;
        struct stat now;
        if (::fstat(in, &now) != 0)
            return failure(errno, false);
        const bool still = span.stoodStill(st, now);
        const bool recent = span.tooRecent(st);
        st = now;
        if (still)
            return result;
        if (copy == MaxCopies) {
            result.changing = true;
            return result;
        }
        // Changed only just before: once its times have moved on, a read can tell.
        if (recent)
            ReadSpan::settle();
        if (::lseek(in, 0, SEEK_SET) != 0)
            return failure(errno, false);
        if (::lseek(out, 0, SEEK_SET) != 0 || ::ftruncate(out, 0) != 0)
            return failure(errno, true);
    }
}

DataPump::Result DataPump::pump(int in, int out, off_t size, const ChunkCallback& onChunk)
{
    // Stops at the size seen when the file was opened: a growing log file
    // is copied as it was then, and a shrinking one ends at its new end.
    Result result;
    // copy_file_range and sendfile don't say which side failed; read and write do.
    bool plain = false;
    off_t left = size;
    while (left > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(left, ChunkSize));
        ssize_t n;
        if (m_useCopyRange && !plain) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                m_useCopyRange = false;
                continue;
            }
        } else if (m_useSendfile && !plain) {
            n = ::sendfile(out, in, nullptr, chunk);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                m_useSendfile = false;
                continue;
            }
        } else {
            n = readWrite(in, out, chunk, result);
            if (n < 0)
                return result;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (isWriteError(errno))
                return failure(errno, true);
            plain = true;
            continue;
        }
        if (n == 0)
            break;
        left -= n;
        result.copied += n;
        onChunk(n);
    }
    return result;
}

DataPump::Result DataPump::pumpAroundHoles(int in, int out, off_t size,
                                           const ChunkCallback& onChunk)
{
    Result result;
    off_t at = 0;
    while (at < size) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO)
                data = size; // nothing but a hole up to the end
            else if (errno == EINVAL || errno == EOPNOTSUPP)
                data = at; // a file system that can't tell: all of the rest is data
            else
                return failure(errno, false);
        } else if (data < size) {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 && errno != EINVAL && errno != EOPNOTSUPP)
                return failure(errno, false);
            if (hole <= data)
                hole = size;
        }
        data = std::min(data, size);
        hole = std::min(hole, size);
        if (data > at) {
            result.copied += data - at;
            onChunk(data - at);
        }
        if (hole > data) {
            if (::lseek(in, data, SEEK_SET) < 0)
                return failure(errno, false);
            if (::lseek(out, data, SEEK_SET) < 0)
                return failure(errno, true);
            const Result part = pump(in, out, hole - data, onChunk);
            result.copied += part.copied;
            if (part.error != 0)
                return failure(part.error, part.writeFailed);
            if (part.copied < hole - data)
                break; // the file ended early
        }
        at = hole;
    }
    // A hole at the end is made by the length alone.
    if (::ftruncate(out, result.copied) != 0)
        return failure(errno, true);
    return result;
}

ssize_t DataPump::readWrite(int in, int out, std::size_t chunk, Result& result)
{
    if (m_buffer.empty())
        m_buffer.resize(BufferSize);
    chunk = std::min(chunk, m_buffer.size());
    ssize_t got;
    do {
        got = ::read(in, m_buffer.data(), chunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        result.error = errno;
        return -1;
    }
    for (ssize_t done = 0; done < got;) {
        const ssize_t put =
            ::write(out, m_buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            result.writeFailed = true;
            return -1;
        }
        done += put;
    }
    return got;
}
