/*
 * Reads and writes files of fixed-size frames, one byte per pixel, behind a 64-byte little-endian
 * header. Every open of an existing file goes through OpenWhole, which decodes the header and
 * compares the file length with 64 + frames * frameBytes. OpenChecked then also requires matching
 * frame dimensions before any frame data is touched. WriteRawFrames takes one of three routes: a
 * fresh file for position 1, a rebuilt copy when held positions are overwritten, or an in-place
 * append past the last position. Fd closes its descriptor on scope exit unless released, and that
 * is how a checked file is handed to its caller.
 */
#include "raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "kavpci/kavpci.h"

namespace kavpci {

namespace {

// Stores v low byte first whatever the host byte order, so 0x01020304 becomes 04 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Owns at most one descriptor, with -1 meaning none; copying is deleted so only one owner ever
// closes it.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes any held descriptor before taking the new one, so replacing does not leak it.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Gives up ownership without closing, for callers that must close themselves to check close's
    // result or that hand the descriptor on.
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// pwrite may write fewer bytes than asked, so this loops until n reaches 0. EINTR is retried, and
// a zero-byte write counts as failure rather than looping forever. The explicit offset leaves the
// file position unused.
bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// A zero-byte read means end of file before n bytes, so a short file returns false; bytes already
// read stay in p.
bool ReadAll(int fd, uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

// Reads errno, so it must be called before anything else that could change it.
std::string Sys(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Opens an existing file and checks that it is ours and undamaged.
int OpenWhole(const std::string& path, int flags, Fd* fd, RawFileHeader* header,
              std::string* error) {
    // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
    Fd f(::open(path.c_str(), flags | O_CLOEXEC));
    if (!f.ok()) {
        *error = Sys("cannot open", path);
        return VDR_ERR_FILE_IO;
    }
    uint8_t bytes[kRawHeaderSize];
    struct stat st {};
    // A file shorter than 64 bytes fails here and is reported as a format error, not an I/O error.
    if (::fstat(f.get(), &st) != 0 || !ReadAll(f.get(), bytes, sizeof bytes, 0)) {
        *error = "\"" + path + "\" is not a raw buffer file";
        return VDR_ERR_FILE_FORMAT;
    }
    const int rc = DecodeRawHeader(bytes, sizeof bytes, header);
    if (rc != VDR_OK) {
        *error = "\"" + path + "\" is not a raw buffer file";
        return rc;
    }
    // Computed in 64 bits so the product cannot wrap; 10 frames of 640 x 480 give 64 + 10 * 307200
    // = 3072064 bytes.
    const uint64_t expected = kRawHeaderSize + uint64_t{header->frames} * header->frameBytes;
    if (static_cast<uint64_t>(st.st_size) != expected) {
        *error = "\"" + path + "\" is damaged: " + std::to_string(st.st_size) + " bytes, " +
                 std::to_string(expected) + " expected";
        return VDR_ERR_FILE_FORMAT;
    }
    // The descriptor reaches the caller only after every check passes; on each earlier return f
    // closes it.
    fd->reset(f.release());
    return VDR_OK;
}

// OpenWhole, and the frames are of this size.
int OpenChecked(const std::string& path, int flags, uint32_t width, uint32_t height, Fd* fd,
                RawFileHeader* header, std::string* error) {
    const int rc = OpenWhole(path, flags, fd, header, error);
    if (rc != VDR_OK) return rc;
    if (header->width != width || header->height != height) {
        *error = "\"" + path + "\" holds frames of " + std::to_string(header->width) + " x " +
                 std::to_string(header->height) + ", not " + std::to_string(width) + " x " +
                 std::to_string(height);
        return VDR_ERR_FILE_SIZE;
    }
    return VDR_OK;
}

} // namespace

int InspectRawFile(const std::string& path, RawFileHeader* header, std::string* error) {
    // The Fd is local, so the file is closed when this returns and only the header is kept.
    Fd f(-1);
    return OpenWhole(path, O_RDONLY, &f, header, error);
}

// Fields are placed at RawFileHeader's offsets, which the header file pins with static_asserts;
// the reserved bytes stay zero from the vector's initial value.
std::vector<uint8_t> EncodeRawHeader(uint32_t width, uint32_t height, uint32_t frames) {
    std::vector<uint8_t> b(kRawHeaderSize, 0);
    std::memcpy(b.data(), kRawMagic, sizeof kRawMagic);
    Put32(&b[offsetof(RawFileHeader, version)], 1);
    Put32(&b[offsetof(RawFileHeader, headerSize)], kRawHeaderSize);
    Put32(&b[offsetof(RawFileHeader, width)], width);
    Put32(&b[offsetof(RawFileHeader, height)], height);
    Put32(&b[offsetof(RawFileHeader, bytesPerPixel)], 1);
    Put32(&b[offsetof(RawFileHeader, frameBytes)], width * height);
    Put32(&b[offsetof(RawFileHeader, frames)], frames);
    return b;
}

int DecodeRawHeader(const uint8_t* b, size_t size, RawFileHeader* h) {
    // The size test comes first so memcmp never reads past a short buffer.
    if (size < kRawHeaderSize || std::memcmp(b, kRawMagic, sizeof kRawMagic) != 0)
        return VDR_ERR_FILE_FORMAT;
    std::memcpy(h->magic, b, sizeof h->magic);
    h->version = Get32(&b[offsetof(RawFileHeader, version)]);
    h->headerSize = Get32(&b[offsetof(RawFileHeader, headerSize)]);
    h->width = Get32(&b[offsetof(RawFileHeader, width)]);
    h->height = Get32(&b[offsetof(RawFileHeader, height)]);
    h->bytesPerPixel = Get32(&b[offsetof(RawFileHeader, bytesPerPixel)]);
    h->frameBytes = Get32(&b[offsetof(RawFileHeader, frameBytes)]);
    h->frames = Get32(&b[offsetof(RawFileHeader, frames)]);
    std::memcpy(h->reserved, &b[offsetof(RawFileHeader, reserved)], sizeof h->reserved);
    // Accepts only what EncodeRawHeader writes: version 1, a 64-byte header, 1 byte per pixel,
    // each side 1 to 65536, and frameBytes equal to width * height compared in 64 bits.
    if (h->version != 1 || h->headerSize != kRawHeaderSize || h->bytesPerPixel != 1 ||
        h->width == 0 || h->height == 0 || h->width > 65536 || h->height > 65536 ||
        uint64_t{h->frameBytes} != uint64_t{h->width} * h->height)
        return VDR_ERR_FILE_FORMAT;
    return VDR_OK;
}

int WriteRawFrames(const std::string& path, int width, int height, int position,
                   const std::vector<const uint8_t*>& frames, std::string* error) {
    if (width <= 0 || height <= 0 || position < 1 || frames.empty()) {
        *error = "bad raw file arguments";
        return VDR_ERR_BAD_ARGUMENT;
    }
    const size_t frameBytes = static_cast<size_t>(width) * height;
    const uint32_t count = static_cast<uint32_t>(frames.size());

    if (position == 1) {
        // A new file: written beside the old one, renamed over it only when complete.
        const std::string temp = path + ".part";
        // O_TRUNC discards a ".part" file left by an earlier failed write.
        Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!f.ok()) {
            *error = Sys("cannot create", temp);
            return VDR_ERR_FILE_IO;
        }
        const auto header = EncodeRawHeader(width, height, count);
        bool ok = WriteAll(f.get(), header.data(), header.size(), 0);
        for (uint32_t i = 0; ok && i < count; ++i)
            ok = WriteAll(f.get(), frames[i], frameBytes, kRawHeaderSize + i * frameBytes);
        // Data is flushed and close checked before the rename, so path is replaced only by a
        // complete file. On any failure the temporary file is removed and path is untouched.
        if (ok) ok = ::fsync(f.get()) == 0;
        if (ok) ok = ::close(f.release()) == 0;
        if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) {
            *error = Sys("cannot write", path);
            ::unlink(temp.c_str());
            return VDR_ERR_FILE_IO;
        }
        return VDR_OK;
    }

    Fd f(-1);
    RawFileHeader h{};
    int rc = OpenChecked(path, O_RDWR, width, height, &f, &h, error);
    if (rc != VDR_OK) return rc;
    const uint32_t held = h.frames;
    // Positions are 1-based and contiguous: with 5 held, position 6 appends and position 7 is
    // refused.
    if (static_cast<uint32_t>(position) > held + 1) {
        *error = "\"" + path + "\" holds " + std::to_string(held) + " positions; position " +
                 std::to_string(position) + " would leave a gap";
        return VDR_ERR_FILE_RANGE;
    }
    const uint32_t lastPos = static_cast<uint32_t>(position) + count - 1;
    if (static_cast<uint32_t>(position) <= held) {
        // Overwriting frames that are there: rebuild the file beside it so a failure loses
        // nothing.
        std::vector<uint8_t> old(frameBytes);
        // With 5 held, position 4 and 3 frames, lastPos is 6 and total is 6: positions 1 to 3 are
        // copied from the old file and 4 to 6 come from frames.
        const uint32_t total = std::max(held, lastPos);
        const std::string temp = path + ".part";
        Fd t(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!t.ok()) {
            *error = Sys("cannot create", temp);
            return VDR_ERR_FILE_IO;
        }
        const auto header = EncodeRawHeader(width, height, total);
        bool ok = WriteAll(t.get(), header.data(), header.size(), 0);
        for (uint32_t p = 1; ok && p <= total; ++p) {
            // The layout of both files is identical, so one offset serves both the read from the
            // old file and the write to the new one.
            const off_t at = kRawHeaderSize + off_t{p - 1} * static_cast<off_t>(frameBytes);
            const uint8_t* src;
            if (p >= static_cast<uint32_t>(position) && p <= lastPos) {
                // The index is relative to position, so with position 4, p = 4 takes frames[0].
                src = frames[p - position];
            } else {
                // A single buffer is reused for every copied frame.
                ok = ReadAll(f.get(), old.data(), frameBytes, at);
                src = old.data();
            }
            if (ok) ok = WriteAll(t.get(), src, frameBytes, at);
        }
        if (ok) ok = ::fsync(t.get()) == 0;
        if (ok) ok = ::close(t.release()) == 0;
        if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) {
            *error = Sys("cannot write", path);
            ::unlink(temp.c_str());
            return VDR_ERR_FILE_IO;
        }
        return VDR_OK;
    }

    // Appending after the last position: on failure cut the file back to what it was.
    const off_t oldSize = kRawHeaderSize + off_t{held} * static_cast<off_t>(frameBytes);
    bool ok = true;
    // New frames go after the last held one, starting at the old end of file.
    for (uint32_t i = 0; ok && i < count; ++i)
        ok = WriteAll(f.get(), frames[i], frameBytes,
                      oldSize + off_t{i} * static_cast<off_t>(frameBytes));
    uint8_t n[4];
    // Positions continue from held + 1, so lastPos is the new count: 5 held plus 2 frames at
    // position 6 gives 7.
    Put32(n, lastPos);
    // Frame data is flushed before the header's count is raised.
    if (ok) ok = ::fdatasync(f.get()) == 0;
    if (ok) ok = WriteAll(f.get(), n, 4, offsetof(RawFileHeader, frames));
    if (!ok) {
        *error = Sys("cannot write", path);
        // The rollback puts the count back to held and truncates to oldSize, so OpenWhole's length
        // check matches again. The error is already set, so the results of these calls are not
        // checked.
        Put32(n, held);
        WriteAll(f.get(), n, 4, offsetof(RawFileHeader, frames));
        if (::ftruncate(f.get(), oldSize) != 0) { /* the header still says `held` */
        }
        return VDR_ERR_FILE_IO;
    }
    return VDR_OK;
}

int ReadRawFrames(const std::string& path, int width, int height, int position,
                  const std::vector<uint8_t*>& frames, std::string* error) {
    if (width <= 0 || height <= 0 || position < 1 || frames.empty()) {
        *error = "bad raw file arguments";
        return VDR_ERR_BAD_ARGUMENT;
    }
    Fd f(-1);
    RawFileHeader h{};
    int rc = OpenChecked(path, O_RDONLY, width, height, &f, &h, error);
    if (rc != VDR_OK) return rc;
    // Computed in 64 bits so position plus the frame count cannot wrap before it is compared with
    // the count held.
    const uint64_t lastPos = uint64_t(position) + frames.size() - 1;
    if (lastPos > h.frames) {
        *error = "\"" + path + "\" holds " + std::to_string(h.frames) + " positions, not " +
                 std::to_string(position) + " to " + std::to_string(lastPos);
        return VDR_ERR_FILE_RANGE;
    }
    // Every check is made: the frames are read in place, with no copy between. Only a read
    // error of the disk itself can now leave them partly loaded.
    const size_t frameBytes = h.frameBytes;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The offset is built in off_t, so large files do not overflow int arithmetic.
        const off_t at = kRawHeaderSize + (off_t(position - 1) + off_t(i)) * off_t(frameBytes);
        if (!ReadAll(f.get(), frames[i], frameBytes, at)) {
            *error = Sys("cannot read", path);
            return VDR_ERR_FILE_IO;
        }
    }
    return VDR_OK;
}

} // namespace kavpci
