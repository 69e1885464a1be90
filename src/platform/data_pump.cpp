#include "platform/data_pump.h"

#include <algorithm>
#include <cerrno>
#include <sys/sendfile.h>
#include <unistd.h>

namespace {

constexpr std::size_t ChunkSize = 8 << 20;
constexpr std::size_t BufferSize = 1 << 20;

bool isWriteError(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
}

} // namespace

DataPump::Result DataPump::pump(int in, int out, off_t size,
                                const std::function<void(qint64)>& onChunk)
{
    // Stops at the size seen when the file was opened: a growing log file
    // is copied as it was then, and a shrinking one ends at its new end.
    Result result;
    off_t left = size;
    while (left > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(left, ChunkSize));
        ssize_t n;
        if (m_useCopyRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                m_useCopyRange = false;
                continue;
            }
        } else if (m_useSendfile) {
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
            result.error = errno;
            result.writeFailed = isWriteError(errno);
            return result;
        }
        if (n == 0)
            break;
        left -= n;
        result.copied += n;
        onChunk(n);
    }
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
