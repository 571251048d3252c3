// The binary form of the disk table cache: little-endian integers and archive strings, read from
// and written to standard streams.
//
// Everything read comes from a file that anyone may have written, so a reader never trusts a
// length or a count: it checks them against what is left of the stream before it allocates, and
// where the stream cannot tell its size it grows buffers only as far as the bytes really arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/detail/ByteOrder.h"

namespace partfam {

// A read buffer that knows how much is left, so readers need not seek to find out.
class SizedReadBuf : public std::streambuf {
public:
    virtual uint64_t Remaining() const = 0;
};

// A read-only, seekable view of a block of memory.
class MemoryStreamBuf : public SizedReadBuf {
public:
    MemoryStreamBuf(const char* data, size_t size);
    uint64_t Remaining() const override { return static_cast<uint64_t>(egptr() - gptr()); }
    // sgetn of exactly `size` bytes without a virtual call: the reads of a cache file are mostly
    // two bytes long. False, taking nothing, when fewer are left.
    bool Take(void* data, size_t size) {
        if (size > Remaining())
            return false;
        std::memcpy(data, gptr(), size);
        setg(eback(), gptr() + size, egptr());
        return true;
    }
    // The next `size` bytes in place, taken; null, taking nothing, when fewer are left.
    const char* TakeInPlace(size_t size) {
        if (size > Remaining())
            return nullptr;
        const char* data = gptr();
        setg(eback(), gptr() + size, egptr());
        return data;
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

// Reads a regular file through a fixed buffer, so that however large the file is, reading it
// holds no more than the buffer. Anything but a regular file (a folder, a pipe that would block)
// does not open.
class FileReadBuf : public SizedReadBuf {
public:
    FileReadBuf() = default;
    ~FileReadBuf() override;
    FileReadBuf(const FileReadBuf&) = delete;
    FileReadBuf& operator=(const FileReadBuf&) = delete;

    bool Open(const std::string& path);
    uint64_t Size() const { return m_size; }
    uint64_t Remaining() const override;

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    uint64_t Position() const { return m_bufferPos + static_cast<uint64_t>(gptr() - eback()); }

    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_bufferPos = 0; // file offset of the start of the get area
    std::string m_buffer;
};

// Appends everything written to a string.
class StringStreamBuf : public std::streambuf {
public:
    explicit StringStreamBuf(std::string& target) : m_target(target) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    std::string& m_target;
};

class ArchiveReader {
public:
    // Reads from the stream's buffer at its current position; a stream that is not good gives a
    // reader that has already failed.
    explicit ArchiveReader(std::istream& in);

    // Inline: a warm cache load reads two or three of these for every value it holds.
    bool ReadU8(uint8_t& value) { return ReadBytes(&value, 1); }
    bool ReadU16(uint16_t& value) {
        unsigned char bytes[2];
        if (!ReadBytes(bytes, sizeof bytes))
            return false;
        value = platform::LoadLittleEndian16(bytes);
        return true;
    }
    bool ReadI32(int32_t& value) {
        uint32_t bits = 0;
        if (!ReadU32(bits))
            return false;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    bool ReadU32(uint32_t& value) {
        unsigned char bytes[4];
        if (!ReadBytes(bytes, sizeof bytes))
            return false;
        value = platform::LoadLittleEndian32(bytes);
        return true;
    }
    bool ReadU64(uint64_t& value);
    // Either string form; 8-bit strings are widened as Windows-1252.
    bool ReadString(std::u16string& value) {
        value.clear();
        return AppendString(value);
    }
    // The same, added to the end of the text: many strings read into one block.
    bool AppendString(std::u16string& text);
    // Steps over a string: true exactly when ReadString would read it.
    bool SkipString();

    // False when `count` items of at least `minBytes` each cannot fit in what is left. A stream
    // that cannot tell its size always may hold them.
    bool CanHold(uint64_t count, uint64_t minBytes) const;

    // After someone else has read from the same stream: learn the position anew.
    void Resync();

    bool Failed() const { return m_failed; }

private:
    // A cache file is read from memory a few bytes at a time: those reads take the inline path.
    bool ReadBytes(void* data, size_t size) {
        if (m_memory && !m_failed && size <= m_remaining && m_memory->Take(data, size)) {
            m_remaining -= size;
            return true;
        }
        return ReadBytesSlowly(data, size);
    }
    bool ReadBytesSlowly(void* data, size_t size);
    bool ReadLength(bool markerAllowed, bool& wide, uint64_t& length);
    bool Fail();

    std::istream& m_in;
    std::streambuf* m_buf;
    MemoryStreamBuf* m_memory = nullptr; // m_buf when it is one
    uint64_t m_remaining = 0;
    bool m_sizeKnown = false;
    bool m_failed = false;
};

class ArchiveWriter {
public:
    explicit ArchiveWriter(std::ostream& out);

    void WriteU8(uint8_t value);
    void WriteU16(uint16_t value);
    void WriteI32(int32_t value);
    void WriteU32(uint32_t value);
    // Always the wide form.
    void WriteString(std::u16string_view value);

    // A failed write also sets the stream's badbit.
    bool Failed() const { return m_failed; }

private:
    void WriteBytes(const void* data, size_t size);

    std::ostream& m_out;
    std::streambuf* m_buf;
    bool m_failed = false;
};

// A byte of an 8-bit archive string: those were written in Windows-1252.
char16_t WidenCp1252(unsigned char c);

// Sixteen lower-case hexadecimal digits.
std::string FormatHex64(uint64_t value);

} // namespace partfam
