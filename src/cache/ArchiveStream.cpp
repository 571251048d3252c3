/*
 * Moves the cache's length-prefixed strings and little-endian integers between C++ values and
 * standard streams. The stream buffers supply bytes from memory or a regular file, or append them
 * to a string, while ArchiveReader and ArchiveWriter give those bytes their form. The reader keeps
 * a count of the bytes left whenever it can learn the stream's size, and tests claimed lengths
 * against it before making room for them. Both sides remember a failure, after which reads return
 * false and writes do nothing, so a caller can run a series of calls and stop at the first false
 * or ask once at the end.
 */
#include "cache/detail/ArchiveStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

#include "platform/detail/ByteOrder.h"

namespace partfam {

namespace {

// When true, UTF-16 units lie in memory as they do in the file and can be copied as raw bytes;
// otherwise both directions must swap them.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Without a known stream size a string grows by this many characters at a time, so a claimed
// length of billions costs no more memory than the bytes that really follow it.
constexpr size_t kChunkChars = 64 * 1024;

// Windows-1252, the code page the 8-bit strings of the cache file were written in; its five
// unassigned bytes keep their C1 control code points, as the platform's own conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

// Outside 0x80 to 0x9F the code page agrees with the first 256 code points, so the byte is its own
// answer: 0xE9 gives U+00E9, while 0x80 takes entry 0, U+20AC.
char16_t WidenCp1252(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

// ---- Stream buffers -------------------------------------------------------------------------

MemoryStreamBuf::MemoryStreamBuf(const char* data, size_t size) {
    // The get area is never written through; std::streambuf just has no const form of it.
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
}

// A target outside the data is refused and the position stays put; the end itself is allowed. With
// 10 bytes and the position at 4, an offset of -5 fails, since 5 > 4, and +6 lands on the end.
MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
    if (!(which & std::ios_base::in))
        return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = gptr() - eback();
    else if (dir == std::ios_base::end)
        base = egptr() - eback();
    const off_type size = egptr() - eback();
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > size - base))
        return pos_type(off_type(-1));
    const off_type target = base + offset;
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

FileReadBuf::~FileReadBuf() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// An object can be opened again: the earlier descriptor is closed and the position and get area
// are reset first. After a false return no file is held, and reads give end of file.
bool FileReadBuf::Open(const std::string& path) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_size = 0;
    m_bufferPos = 0;
    setg(nullptr, nullptr, nullptr);
    // Non-blocking, so that a pipe put where the file should be cannot hang the open.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    struct stat st;
    // The non-blocking open can succeed on a pipe or device, so those are turned away here; only a
    // regular file has a size that the seeks and Remaining can count on.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // Taken once. Reads do not stop at this size, so ReadWhole can notice a file that has grown by
    // asking for one more byte.
    m_size = static_cast<uint64_t>(st.st_size);
    m_buffer.resize(64 * 1024);
    // An empty get area makes the first read go through underflow, which fills the buffer.
    setg(&m_buffer[0], &m_buffer[0], &m_buffer[0]);
    return true;
}

uint64_t FileReadBuf::Remaining() const {
    const uint64_t position = Position();
    // The position can pass the size noted at opening if the file has grown since; the test keeps
    // the unsigned subtraction from wrapping to a huge count.
    return position < m_size ? m_size - position : 0;
}

FileReadBuf::int_type FileReadBuf::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (m_fd < 0)
        return traits_type::eof();
    const uint64_t position = Position();
    ssize_t got = 0;
    do {
        // The offset is passed explicitly, so the descriptor's own file position plays no part and
        // seekoff needs no system call. A signal that interrupts the read only causes another try.
        got = ::pread(m_fd, &m_buffer[0], m_buffer.size(), static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    // A read error and the end of the file look the same to the caller, who must therefore compare
    // the number of bytes received with the number wanted.
    if (got <= 0)
        return traits_type::eof();
    m_bufferPos = position;
    setg(&m_buffer[0], &m_buffer[0], &m_buffer[0] + got);
    return traits_type::to_int_type(*gptr());
}

FileReadBuf::pos_type FileReadBuf::seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    if (m_fd < 0 || !(which & std::ios_base::in))
        return pos_type(off_type(-1));
    const uint64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? Position() : m_size;
    // The range is tested before the target is computed, so the unsigned arithmetic below cannot
    // wrap. The inner minimum covers a position already past the noted size, where the room left
    // counts as 0.
    if ((offset < 0 && static_cast<uint64_t>(-offset) > base) ||
        (offset > 0 && static_cast<uint64_t>(offset) > m_size - std::min(base, m_size)))
        return pos_type(off_type(-1));
    const uint64_t target = offset < 0 ? base - static_cast<uint64_t>(-offset) : base + static_cast<uint64_t>(offset);
    const uint64_t buffered = static_cast<uint64_t>(egptr() - eback());
    // Inside the bytes already loaded, only the read pointer moves: with the buffer at 65536
    // holding 65536 bytes, target 70000 becomes index 4464. Elsewhere the get area is emptied at
    // the new position, and the next read loads from there.
    if (eback() && target >= m_bufferPos && target <= m_bufferPos + buffered) {
        setg(eback(), eback() + (target - m_bufferPos), egptr());
    } else {
        m_bufferPos = target;
        setg(&m_buffer[0], &m_buffer[0], &m_buffer[0]);
    }
    return pos_type(static_cast<off_type>(target));
}

FileReadBuf::pos_type FileReadBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

StringStreamBuf::int_type StringStreamBuf::overflow(int_type c) {
    // An end-of-file argument carries no character, so nothing is appended; the reply must still
    // differ from end of file, which would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    m_target.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize StringStreamBuf::xsputn(const char* data, std::streamsize count) {
    m_target.append(data, static_cast<size_t>(count));
    return count;
}

// ---- Reader ---------------------------------------------------------------------------------

ArchiveReader::ArchiveReader(std::istream& in) : m_in(in), m_buf(in.rdbuf()) {
    if (!m_buf || !in.good()) {
        m_failed = true;
        return;
    }
    m_memory = dynamic_cast<MemoryStreamBuf*>(m_buf);
    Resync();
}

// Sets the count of bytes left from the buffer's present position. The reader lowers that count
// only for its own reads, so it must be taken afresh if anything else moves the buffer. A sized
// buffer answers directly; others are measured by seeking to the end and back, and one that cannot
// seek is read with its size unknown.
void ArchiveReader::Resync() {
    if (m_failed)
        return;
    if (const auto* sized = dynamic_cast<const SizedReadBuf*>(m_buf)) {
        m_sizeKnown = true;
        m_remaining = sized->Remaining();
        return;
    }
    const auto here = m_buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(std::streamoff(-1))) {
        m_sizeKnown = false;
        return;
    }
    const auto end = m_buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    const bool back = m_buf->pubseekpos(here, std::ios_base::in) == here;
    // The measuring seek has lost the reader's place, so reading on would decode the wrong bytes.
    if (!back) {
        Fail();
        return;
    }
    m_sizeKnown = end != std::streampos(std::streamoff(-1)) && end >= here;
    m_remaining = m_sizeKnown ? static_cast<uint64_t>(std::streamoff(end) - std::streamoff(here)) : 0;
}

// Returns false in every case, so callers can write "return Fail()". Only the first call touches
// the stream's state.
bool ArchiveReader::Fail() {
    if (!m_failed) {
        m_failed = true;
        try {
            m_in.setstate(std::ios_base::failbit);
        } catch (...) {
            // A stream set to throw on failure: the caller sees the failure in our result.
        }
    }
    return false;
}

// Dividing avoids the overflow that count * minBytes could cause: with 10 bytes left and 6 per
// item, 1 fits and 2 do not. With the size unknown the answer is true, so the reads that follow
// must still be checked.
bool ArchiveReader::CanHold(uint64_t count, uint64_t minBytes) const {
    if (!m_sizeKnown || minBytes == 0)
        return true;
    return count <= m_remaining / minBytes;
}

bool ArchiveReader::ReadBytesSlowly(void* data, size_t size) {
    if (m_failed)
        return false;
    // Refused before a byte is consumed or the destination touched.
    if (m_sizeKnown && size > m_remaining)
        return Fail();
    if (size == 0)
        return true;
    if (m_memory) {
        if (!m_memory->Take(data, size))
            return Fail();
        m_remaining -= size;
        return true;
    }
    const std::streamsize got = m_buf->sgetn(static_cast<char*>(data), static_cast<std::streamsize>(size));
    if (got < 0 || static_cast<size_t>(got) != size)
        return Fail();
    if (m_sizeKnown)
        m_remaining -= size;
    return true;
}

bool ArchiveReader::ReadU64(uint64_t& value) {
    unsigned char bytes[8];
    if (!ReadBytes(bytes, sizeof bytes))
        return false;
    value = platform::LoadLittleEndian64(bytes);
    return true;
}

// The length takes the shortest of four forms, each all-ones value leading to the next wider one:
// 300 is FF 2C 01. The caller must set wide to false beforehand, as it is only ever set to true
// here.
bool ArchiveReader::ReadLength(bool markerAllowed, bool& wide, uint64_t& length) {
    uint8_t shortLength = 0;
    if (!ReadU8(shortLength))
        return false;
    if (shortLength < 0xFF) {
        length = shortLength;
        return true;
    }
    uint16_t mediumLength = 0;
    if (!ReadU16(mediumLength))
        return false;
    if (mediumLength == 0xFFFE && markerAllowed) {
        // The wide marker; the real length follows in the same form.
        wide = true;
        // With the marker no longer allowed, the call nests once at most, and a second 0xFFFE is
        // taken as a plain length of 65534.
        return ReadLength(false, wide, length);
    }
    if (mediumLength < 0xFFFF) {
        length = mediumLength;
        return true;
    }
    uint32_t longLength = 0;
    if (!ReadU32(longLength))
        return false;
    if (longLength < 0xFFFFFFFFu) {
        length = longLength;
        return true;
    }
    return ReadU64(length);
}

// Adds to the end of the text and keeps what was there, which lets ParseCache gather many strings
// in one block. The text grows before its bytes arrive, so after a failure its tail may be
// unfilled and the caller should discard it.
bool ArchiveReader::AppendString(std::u16string& text) {
    bool wide = false;
    uint64_t length = 0;
    if (!ReadLength(true, wide, length))
        return false;
    const uint64_t unitBytes = wide ? 2 : 1;
    if (!CanHold(length, unitBytes) || length > (text.max_size() - text.size()) / 2)
        return Fail();
    const size_t start = text.size();
    const size_t total = static_cast<size_t>(length);
    std::string narrow;
    size_t done = 0;
    while (done < total) {
        // CanHold has already shown that a known size covers the whole string, so one piece does.
        // With the size unknown, 150000 characters come as 65536, 65536 and 18928.
        const size_t piece = m_sizeKnown ? total - done : std::min(total - done, kChunkChars);
        text.resize(start + done + piece);
        char16_t* out = &text[start + done];
        if (wide) {
            if (!ReadBytes(out, piece * 2))
                return false;
            if (!kLittleEndian)
                for (size_t i = 0; i < piece; ++i)
                    out[i] = static_cast<char16_t>((out[i] >> 8) | (out[i] << 8));
        } else {
            // From memory the bytes are widened where they lie; `CanHold` has checked they are there.
            const char* bytes = m_memory && !m_failed ? m_memory->TakeInPlace(piece) : nullptr;
            if (bytes) {
                // Taking bytes in place goes round ReadBytes, which otherwise lowers this count.
                m_remaining -= piece;
            } else {
                narrow.resize(piece);
                if (!ReadBytes(&narrow[0], piece))
                    return false;
                bytes = narrow.data();
            }
            for (size_t i = 0; i < piece; ++i)
                out[i] = WidenCp1252(static_cast<unsigned char>(bytes[i]));
        }
        done += piece;
    }
    return true;
}

bool ArchiveReader::SkipString() {
    bool wide = false;
    uint64_t length = 0;
    if (!ReadLength(true, wide, length))
        return false;
    const uint64_t unitBytes = wide ? 2 : 1;
    // The same limits as in AppendString, so both refuse the same lengths; the second also keeps
    // length * unitBytes from overflowing.
    if (!CanHold(length, unitBytes) || length > std::u16string().max_size() / 2)
        return Fail();
    uint64_t left = length * unitBytes;
    if (m_memory && !m_failed && left <= m_remaining && m_memory->TakeInPlace(static_cast<size_t>(left))) {
        m_remaining -= left;
        return true;
    }
    // Without bytes to step over in memory, the string is read and dropped in pieces, which works
    // even for streams that cannot seek.
    char scratch[4096];
    while (left > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, sizeof scratch));
        if (!ReadBytes(scratch, piece))
            return false;
        left -= piece;
    }
    return true;
}

// ---- Writer ---------------------------------------------------------------------------------

ArchiveWriter::ArchiveWriter(std::ostream& out) : m_out(out), m_buf(out.rdbuf()) {
    if (!m_buf || !out.good())
        m_failed = true;
}

// After a failed or short write, later calls do nothing, so a caller may write a whole record and
// check Failed() once.
void ArchiveWriter::WriteBytes(const void* data, size_t size) {
    if (m_failed)
        return;
    const std::streamsize put = m_buf->sputn(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (put < 0 || static_cast<size_t>(put) != size) {
        m_failed = true;
        try {
            m_out.setstate(std::ios_base::badbit);
        } catch (...) {
            // The caller sees the failure through Failed().
        }
    }
}

void ArchiveWriter::WriteU8(uint8_t value) {
    WriteBytes(&value, 1);
}

void ArchiveWriter::WriteU16(uint16_t value) {
    unsigned char bytes[2];
    platform::StoreLittleEndian16(bytes, value);
    WriteBytes(bytes, sizeof bytes);
}

void ArchiveWriter::WriteU32(uint32_t value) {
    unsigned char bytes[4];
    platform::StoreLittleEndian32(bytes, value);
    WriteBytes(bytes, sizeof bytes);
}

void ArchiveWriter::WriteI32(int32_t value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(bits);
}

// Writes the wide form even for plain ASCII, so no character is lost to a code page: "A" becomes
// FF FE FF 01 41 00.
void ArchiveWriter::WriteString(std::u16string_view value) {
    WriteU8(0xFF);
    WriteU16(0xFFFE);
    const uint64_t length = value.size();
    if (length < 0xFF) {
        WriteU8(static_cast<uint8_t>(length));
    } else {
        WriteU8(0xFF);
        // 0xFFFE is left out because in this place it is the wide marker; a length of 65534
        // therefore goes out in the 32-bit form.
        if (length < 0xFFFE) {
            WriteU16(static_cast<uint16_t>(length));
        } else {
            WriteU16(0xFFFF);
            if (length < 0xFFFFFFFFu) {
                WriteU32(static_cast<uint32_t>(length));
            } else {
                WriteU32(0xFFFFFFFFu);
                // Low half first, which together make the little-endian 64-bit value that ReadU64
                // expects.
                WriteU32(static_cast<uint32_t>(length));
                WriteU32(static_cast<uint32_t>(length >> 32));
            }
        }
    }
    if (kLittleEndian) {
        WriteBytes(value.data(), value.size() * 2);
    } else {
        for (const char16_t c : value)
            WriteU16(c);
    }
}

// ---- Hash text ------------------------------------------------------------------------------

std::string FormatHex64(uint64_t value) {
    // Sixteen digits and the terminator. The zero padding fixes the width, so 255 gives
    // 00000000000000ff; CachedTable::Open counts on exactly 16 lowercase digits in the companion.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace partfam
