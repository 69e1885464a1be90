#include "platform/zip_deflate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <system_error>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Level 6 is what zip uses by default. libdeflate's level 7 comes out no larger than
// that, and is still several times faster than zlib's 6.
constexpr int kLevel = 6;
constexpr int kLibdeflateLevel = 7;
// Raw deflate, as ZIP wants it: no zlib header, a 32 KiB window.
constexpr int kWindowBits = -15;
// How much of a job is looked at to decide whether deflating it is worth the time.
constexpr qsizetype kSampleSlice = 4 * 1024;
constexpr int kSampleSlices = 4;
// Below this many bits per byte deflate surely gains; byte frequencies alone say so.
constexpr double kSurelyCompressible = 7.0;

// A deflate stream and its buffers, kept for reuse: setting one up costs more than
// compressing a small file.
class Deflater
{
public:
    Deflater(int level, int memLevel) : m_level(level), m_memLevel(memLevel) {}
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }

    // A fresh stream, or null when there is no memory for one.
    z_stream* reset()
    {
        if (!m_ready) {
            m_ready = deflateInit2(&m_stream, m_level, Z_DEFLATED, kWindowBits, m_memLevel,
                                   Z_DEFAULT_STRATEGY) == Z_OK;
            return m_ready ? &m_stream : nullptr;
        }
        return deflateReset(&m_stream) == Z_OK ? &m_stream : nullptr;
    }

private:
    const int m_level;
    const int m_memLevel;
    z_stream m_stream = {};
    bool m_ready = false;
};

// libdeflate compresses a whole buffer at once; pieces of a longer stream are joined by
// continueStream(). zlib stays for what libdeflate can't do: stored blocks that go on, and
// a piece whose join fails.
struct CompressorFree
{
    void operator()(libdeflate_compressor* compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};
using WholeCompressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Makes a complete deflate stream one that goes on, so that the next piece can follow it:
// its last block loses its final mark, and an empty stored block brings it to a byte
// boundary, as zlib's sync flush does. zlib's inflate finds where the last block begins
// and where the stream ends, and reads the whole piece back on the way. False when it
// can't.
bool continueStream(QByteArray& stream, qsizetype size)
{
    z_stream reader = {};
    if (inflateInit2(&reader, kWindowBits) != Z_OK)
        return false;
    std::array<Bytef, 64 * 1024> scratch;
    reader.next_in = reinterpret_cast<Bytef*>(stream.data());
    reader.avail_in = uInt(stream.size());
    qint64 lastBlock = 0; // in bits
    qint64 end = -1;
    int status = Z_OK;
    for (;;) {
        reader.next_out = scratch.data();
        reader.avail_out = uInt(scratch.size());
        status = inflate(&reader, Z_BLOCK);
        // The low bits count what inflate took in but has not used yet.
        const qint64 at = qint64(reader.total_in) * 8 - (reader.data_type & 63);
        if (status == Z_STREAM_END) {
            end = end < 0 ? at : end;
            break;
        }
        if (status != Z_OK)
            break;
        // At a block's end: after the last one the stream ends, after any other the next
        // block's header starts.
        if ((reader.data_type & 128) && (reader.data_type & 64))
            end = at;
        else if (reader.data_type & 128)
            lastBlock = at;
    }
    const bool whole = status == Z_STREAM_END && end >= 0 && reader.avail_in == 0 &&
                       qint64(reader.total_out) == size;
    inflateEnd(&reader);
    if (!whole)
        return false;
    auto* bytes = reinterpret_cast<uchar*>(stream.data());
    bytes[lastBlock / 8] &= uchar(~(1u << (lastBlock % 8)));
    // After the last bit: a stored block's header of three zero bits, zeros to the byte,
    // then LEN 0 and NLEN.
    const qsizetype used = qsizetype((end + 7) / 8);
    stream.truncate(used);
    if (end % 8 != 0)
        bytes[end / 8] &= uchar((1u << (end % 8)) - 1);
    stream.append(QByteArray(qsizetype((end + 3 + 7) / 8) - used, '\0'));
    stream.append("\x00\x00\xff\xff", 4);
    return true;
}

void setInput(z_stream& stream, const char* data, qsizetype size)
{
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = uInt(size);
}

void setOutput(z_stream& stream, QByteArray& buffer, qsizetype from)
{
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + from);
    stream.avail_out = uInt(buffer.size() - from);
}

} // namespace

// The per-thread side: the streams one thread compresses with.
class ZipCompressor
{
public:
    void run(ZipJob& job)
    {
        const char* data = job.data();
        const qsizetype size = job.dataSize();
        if (job.kind != ZipJob::Kind::Ready)
            job.crc = libdeflate_crc32(0, data, size_t(size));
        if (job.kind == ZipJob::Kind::Whole && compressible(job, data, size))
            deflateWhole(job, data, size);
        else if (job.kind == ZipJob::Kind::Chunk)
            deflateChunk(job, data, size);
    }

private:
    // Deflating what does not shrink (photos, archives, encrypted data) only costs time.
    // Looks at a few slices spread over the data, so a file that starts with noise and
    // goes on with text is still deflated.
    bool compressible(ZipJob& job, const char* data, qsizetype size)
    {
        std::array<std::pair<const char*, qsizetype>, kSampleSlices> slices;
        int count = 0;
        if (size <= kSampleSlice * kSampleSlices) {
            slices[count++] = {data, size};
        } else {
            for (; count < kSampleSlices; ++count) {
                const qsizetype offset = (size - kSampleSlice) * count / (kSampleSlices - 1);
                slices[count] = {data + offset, kSampleSlice};
            }
        }

        std::array<quint32, 256> frequencies = {};
        qsizetype total = 0;
        for (int i = 0; i < count; ++i) {
            const auto* bytes = reinterpret_cast<const uchar*>(slices[i].first);
            for (qsizetype n = 0; n < slices[i].second; ++n)
                ++frequencies[bytes[n]];
            total += slices[i].second;
        }
        double bits = 0;
        for (const quint32 frequency : frequencies) {
            if (frequency != 0) {
                const double p = double(frequency) / double(total);
                bits -= p * std::log2(p);
            }
        }
        if (bits < kSurelyCompressible)
            return true;

        // Evenly spread bytes can still repeat in longer strings; a quick deflate tells.
        z_stream* stream = m_sampler.reset();
        if (!stream) {
            job.failed = true;
            return false;
        }
        m_scratch.resize(total + total / 8 + 64);
        setOutput(*stream, m_scratch, 0);
        for (int i = 0; i < count; ++i) {
            setInput(*stream, slices[i].first, slices[i].second);
            if (deflate(stream, i + 1 == count ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
                job.failed = true;
                return false;
            }
        }
        return qsizetype(stream->total_out) < total - total / 16;
    }

    void deflateWhole(ZipJob& job, const char* data, qsizetype size)
    {
        if (!whole()) {
            job.failed = true;
            return;
        }
        // Room for less than the data itself: what does not fit is better stored.
        job.output.resize(size > 1 ? size - 1 : 0);
        const size_t written =
            job.output.isEmpty()
                ? 0
                : libdeflate_deflate_compress(m_whole.get(), data, size_t(size), job.output.data(),
                                              size_t(job.output.size()));
        if (written > 0) {
            job.output.truncate(qsizetype(written));
            job.deflated = true;
        } else {
            job.output = QByteArray();
        }
    }

    // Each piece starts a new stream with the data before it as dictionary and ends on a
    // byte boundary (sync flush), so the pieces join into one deflate stream that is
    // hardly larger than one made in a single pass. Pieces that would not shrink go into
    // stored blocks at copying speed.
    // libdeflate, made on first use: it takes some memory.
    libdeflate_compressor* whole()
    {
        if (!m_whole)
            m_whole.reset(libdeflate_alloc_compressor(kLibdeflateLevel));
        return m_whole.get();
    }

    // A piece deflated on its own by libdeflate and made to go on unless it is the last:
    // it loses only the matches that would reach back into the piece before.
    bool deflatePiece(ZipJob& job, const char* data, qsizetype size)
    {
        libdeflate_compressor* const compressor = whole();
        if (!compressor)
            return false;
        job.output.resize(qsizetype(libdeflate_deflate_compress_bound(compressor, size_t(size))));
        const size_t written = libdeflate_deflate_compress(
            compressor, data, size_t(size), job.output.data(), size_t(job.output.size()));
        if (written == 0)
            return false;
        job.output.truncate(qsizetype(written));
        if (!job.last && !continueStream(job.output, size))
            return false;
        job.deflated = true;
        return true;
    }

    void deflateChunk(ZipJob& job, const char* data, qsizetype size)
    {
        const bool pack = compressible(job, data, size);
        if (job.failed)
            return;
        if (pack && deflatePiece(job, data, size))
            return;
        z_stream* stream = pack ? m_deflater.reset() : m_storer.reset();
        if (!stream) {
            job.failed = true;
            return;
        }
        if (pack && job.history > 0 &&
            deflateSetDictionary(stream, reinterpret_cast<const Bytef*>(job.input.constData()),
                                 uInt(job.history)) != Z_OK) {
            job.failed = true;
            return;
        }
        job.output.resize(qsizetype(deflateBound(stream, uLong(size))) + 64);
        setInput(*stream, data, size);
        setOutput(*stream, job.output, 0);
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int status = deflate(stream, flush);
            if (status == Z_STREAM_ERROR) {
                job.failed = true;
                return;
            }
            const bool complete =
                job.last ? status == Z_STREAM_END : stream->avail_in == 0 && stream->avail_out > 0;
            if (complete)
                break;
            const qsizetype used = qsizetype(stream->total_out);
            job.output.resize(job.output.size() * 2);
            setOutput(*stream, job.output, used);
        }
        job.output.truncate(qsizetype(stream->total_out));
        job.deflated = true;
    }

    WholeCompressor m_whole;
    Deflater m_deflater{kLevel, 8};
    Deflater m_storer{0, 1};
    Deflater m_sampler{1, 8};
    QByteArray m_scratch;
};

ZipDeflatePipeline::ZipDeflatePipeline(int threads)
{
    for (int i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // fewer threads, or none: see submit()
        }
    }
    if (m_threads.empty())
        m_inline = std::make_unique<ZipCompressor>();
}

ZipDeflatePipeline::~ZipDeflatePipeline()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_workReady.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void ZipDeflatePipeline::submit(std::unique_ptr<ZipJob> job)
{
    ZipJob* const work = job.get();
    m_pendingBytes += work->input.size();
    m_pending.push_back(std::move(job));
    if (work->kind == ZipJob::Kind::Ready || m_inline) {
        if (m_inline)
            m_inline->run(*work);
        work->done = true;
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(work);
    }
    m_workReady.notify_one();
}

std::unique_ptr<ZipJob> ZipDeflatePipeline::takeFinished(bool wait)
{
    if (m_pending.empty())
        return nullptr;
    ZipJob* const oldest = m_pending.front().get();
    {
        std::unique_lock lock(m_mutex);
        if (!oldest->done && !wait)
            return nullptr;
        m_jobDone.wait(lock, [oldest] { return oldest->done; });
    }
    std::unique_ptr<ZipJob> job = std::move(m_pending.front());
    m_pending.pop_front();
    m_pendingBytes -= job->input.size();
    return job;
}

void ZipDeflatePipeline::work()
{
    ZipCompressor compressor;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_workReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        ZipJob* const job = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        compressor.run(*job);
        lock.lock();
        job->done = true;
        m_jobDone.notify_one();
    }
}

bool IsCompressedType(const QByteArray& name)
{
    static constexpr std::array<std::string_view, 44> kExtensions{
        "jpg", "jpeg", "png",  "gif",  "webp", "heic", "heif", "avif", "mp3", "m4a",  "aac",
        "ogg", "opus", "flac", "wma",  "mp4",  "m4v",  "mkv",  "avi",  "mov", "webm", "wmv",
        "flv", "zip",  "rar",  "7z",   "gz",   "tgz",  "bz2",  "xz",   "zst", "lz4",  "lzma",
        "cab", "jar",  "apk",  "docx", "xlsx", "pptx", "odt",  "ods",  "odp", "epub", "pdf"};
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || name.indexOf('/', dot) >= 0)
        return false;
    const QByteArray extension = name.mid(dot + 1).toLower();
    const std::string_view view(extension.constData(), size_t(extension.size()));
    return std::find(kExtensions.begin(), kExtensions.end(), view) != kExtensions.end();
}
