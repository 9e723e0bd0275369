// AVI files over FFmpeg: reading through the AVI demuxer and the stream's decoder, writing
// through the AVI muxer (which goes on in OpenDML RIFF-AVIX parts past the 1 GiB limit of
// the original format, so long recordings are never cut) with a large-block file writer.
#include "vfw/vfw.h"

#include "codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <endian.h>
#include <sys/stat.h>
#include <sys/uio.h>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vfw {

namespace {

// Written frames reach the disk in blocks of this size.
constexpr int kWriteBlock = 1 << 20;
// Zero runs become holes only in whole units of this size: a run shorter than 64 KiB, or the part
// of a block after its last whole unit, is always written out as bytes.
constexpr size_t kHoleUnit = 64 << 10;
// Larger pictures are refused rather than allocated.
constexpr int64_t kMaxSide = 32768;
// 2^26 = 67,108,864 pixels. For example 8192 x 8192 fits exactly, but 32768 x 32768 is refused
// even though each side is within kMaxSide.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// Sets the FFmpeg log level once per process. It shows warnings when the KAVIK_VFW_LOG variable is
// set, whatever its value, and is silent otherwise. call_once means concurrent first calls still
// set it only once.
void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(std::getenv("KAVIK_VFW_LOG") ? AV_LOG_WARNING : AV_LOG_QUIET); });
}

// Both sides must be positive and at most kMaxSide, and their product at most kMaxPixels. The
// product is taken in int64_t, so it cannot overflow. For example 1920 x 1080 = 2,073,600 passes,
// while a zero or negative side fails.
bool SaneSize(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels; }

// Zero-fills the whole field, then copies at most size - 1 bytes. The result therefore always ends
// in NUL, and longer text is cut short. size must be at least 1.
void CopyName(char* dst, size_t size, const std::string& text) {
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(text.size(), size - 1));
}

} // namespace

// Declared ahead because IAVIFile keeps lists of stream pointers.
struct IAVIStream;

// One object serves both directions. in is set for reading; out, io and fd are set for writing.
// refs starts at 1 for the caller of AVIFileOpenA, and each plain stream adds one. When the count
// reaches zero, AVIFileRelease finishes the file and frees it.
struct IAVIFile {
    ULONG refs = 1;
    bool writing = false;
    std::string path;
    // reading
    AVFormatContext* in = nullptr;
    // writing
    AVFormatContext* out = nullptr;
    // Custom AVIO context whose write and seek callbacks are WriteBlock and SeekFile, with this
    // object as opaque. It owns a kWriteBlock buffer that AVIFileRelease frees separately.
    AVIOContext* io = nullptr;
    // Descriptor of the created output file; -1 before opening and after FinishFile closes it.
    int fd = -1;
    int64_t pos = 0; // file offset of the next write
    int64_t end = 0; // end of the data, holes included
    // Set once avformat_write_header succeeds. After that, new streams and new formats are
    // refused.
    bool headerWritten = false;
    // Set by FinishFile, and by a failed open. Once set, further packets are refused and the
    // trailer is never written twice.
    bool finished = false;
    // The first error recorded through Fail; later errors do not replace it.
    HRESULT error = AVIERR_OK;
    std::vector<IAVIStream*> created;    // live plain streams; each holds a reference to the file
    std::vector<IAVIStream*> compressors; // compressed streams writing into this file

    // Keeps only the earliest error but returns e unchanged. A caller can report the specific
    // failure at hand while the file still remembers what went wrong first.
    HRESULT Fail(HRESULT e) {
        if (error == AVIERR_OK)
            error = e;
        return e;
    }
};

// The role is decided by which pointers are set. A plain read stream has file and index, plus the
// frame table. A plain write stream has file and st. A compressed stream has source and no file,
// and writes through source's stream and file.
struct IAVIStream {
    ULONG refs = 1;
    IAVIFile* file = nullptr;    // plain streams
    IAVIStream* source = nullptr; // compressed streams: the plain stream written to
    AVISTREAMINFOA info{};
    // reading
    int index = -1;
    std::vector<int64_t> ts; // timestamp of each frame, ascending
    // One byte per frame, parallel to ts: 1 when the index entry or packet was marked as a key
    // frame.
    std::vector<uint8_t> key;
    // Where each frame's chunk starts in the file and its data size, when the file's index
    // gave the table (empty otherwise).
    std::vector<int64_t> chunkPos;
    // Parallel to chunkPos. ReadRaw accepts a chunk only when this equals the DIB's pixel byte
    // count.
    std::vector<int64_t> chunkSize;
    // writing
    AVStream* st = nullptr;
    // Set by AVIStreamSetFormat. Writes are refused until the handle used for them has it.
    bool hasFormat = false;
    BITMAPINFOHEADER format{};
    // One past the highest frame position written, which is the length reported for writing
    // streams. A compressed stream copies it from its plain stream after each write.
    LONG written = 0;
    // compressed
    const CodecEntry* codec = nullptr; // nullptr: "DIB " passes frames through
    // Copied from the caller at creation. OpenEncoder reads the key-frame interval, data rate and
    // quality from it.
    AVICOMPRESSOPTIONS options{};
    // Opened by OpenEncoder when the compressed stream's format is set, not at creation.
    AVCodecContext* enc = nullptr;
    // Converts the caller's BGR24 rows into the encoder's pixel format at the same size.
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    // Set once the end-of-stream frame has been sent. Later writes to this stream return
    // AVIERR_FILEWRITE.
    bool flushed = false;
};

// Decoding state of one reader. It holds a reference on its stream, released in
// AVIStreamGetFrameClose.
struct IGetFrame {
    IAVIStream* stream = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    // The stream's coded size. Every frame is converted to a DIB of exactly this size.
    int width = 0, height = 0;
    // A BITMAPINFOHEADER followed by the bottom-up pixel rows. Its data pointer is what
    // AVIStreamGetFrame returns.
    std::vector<uint8_t> dib;
    // Uncompressed bottom-up 24-bit frames are stored exactly as the packed bitmap holds its
    // rows: they are read from the file straight into dib (the decoder stays for the rest).
    int rawFd = -1;
    LONG shown = -1;  // frame held in dib
    LONG next = -1;   // frame the decoder delivers next; -1 when it must seek first
    // Set after the demuxer ran out and the decoder was sent its end-of-stream packet; SeekToFrame
    // clears it.
    bool drained = false;
    int64_t delay = 0; // timestamp of the first picture less that of the first index entry
};

// Handle returned by ICOpen, holding its own copy of the codec choice; ICClose deletes it.
struct ICodec {
    CodecChoice choice;
};

// Header of an uncompressed 24-bit DIB. biSizeImage uses the absolute height, so a top-down header
// (negative height) gets the same image size as a bottom-up one.
BITMAPINFOHEADER Dib24Header(LONG width, LONG height) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = width;
    bi.biHeight = height;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = DWORD(DibStride(width, 24) * (height < 0 ? -int64_t(height) : height));
    return bi;
}

// Lowest byte first, so the first character is the low byte of fcc. The result always has four
// characters, with bytes kept as they are.
std::string FourCCText(DWORD fcc) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((fcc >> (8 * i)) & 0xFF);
    return s;
}

// Linear lookup over the listed codes; a code not in the table gives nullptr.
const char* AVIErrorName(HRESULT code) {
    static const struct {
        HRESULT code;
        const char* name;
    } kNames[] = {
        {AVIERR_UNSUPPORTED, "AVIERR_UNSUPPORTED"}, {AVIERR_BADFORMAT, "AVIERR_BADFORMAT"},
        {AVIERR_MEMORY, "AVIERR_MEMORY"},           {AVIERR_INTERNAL, "AVIERR_INTERNAL"},
        {AVIERR_BADFLAGS, "AVIERR_BADFLAGS"},       {AVIERR_BADPARAM, "AVIERR_BADPARAM"},
        {AVIERR_BADSIZE, "AVIERR_BADSIZE"},         {AVIERR_BADHANDLE, "AVIERR_BADHANDLE"},
        {AVIERR_FILEREAD, "AVIERR_FILEREAD"},       {AVIERR_FILEWRITE, "AVIERR_FILEWRITE"},
        {AVIERR_FILEOPEN, "AVIERR_FILEOPEN"},       {AVIERR_COMPRESSOR, "AVIERR_COMPRESSOR"},
        {AVIERR_NOCOMPRESSOR, "AVIERR_NOCOMPRESSOR"}, {AVIERR_READONLY, "AVIERR_READONLY"},
        {AVIERR_NODATA, "AVIERR_NODATA"},           {AVIERR_BUFFERTOOSMALL, "AVIERR_BUFFERTOOSMALL"},
        {AVIERR_CANTCOMPRESS, "AVIERR_CANTCOMPRESS"}, {AVIERR_USERABORT, "AVIERR_USERABORT"},
        {AVIERR_ERROR, "AVIERR_ERROR"},
    };
    for (const auto& n : kNames)
        if (n.code == code)
            return n.name;
    return nullptr;
}

// The only process-wide set-up is the log level.
void AVIFileInit() { InitOnce(); }
// Nothing to undo here: each object is freed by its own Release or Close call.
void AVIFileExit() {}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

// Compares the buffer with itself shifted by one byte. If byte 0 is zero and every byte equals the
// next, all bytes are zero. An empty buffer gives false.
bool AllZero(const uint8_t* buf, size_t size) { return size > 0 && buf[0] == 0 && std::memcmp(buf, buf + 1, size - 1) == 0; }

// Repeats write() until every byte is out, retrying when a signal interrupts it. Any other failure
// returns the negative AVERROR of errno.
int WriteAll(IAVIFile* f, const uint8_t* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(f->fd, buf + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += size_t(n);
    }
    return 0;
}

// Runs of zeros (black frames) appended to the file become holes: nothing to write, and a
// long dark recording takes no disk for its dark parts.
int WriteBlock(void* opaque, uint8_t* buf, int size) {
    // Zero units become holes only while appending (pos at or past end). When the muxer seeks back
    // to patch data already written, zeros there must really be written, or the old bytes would
    // stay on disk.
    IAVIFile* f = static_cast<IAVIFile*>(opaque);
    const bool appending = f->pos >= f->end;
    size_t at = 0;
    while (at < size_t(size)) {
        // Each pass handles one run. It either skips whole zero units with lseek, or writes bytes
        // up to the next whole zero unit. Example, appending 200 KiB with two zero units then
        // data: the first pass skips 128 KiB; the second writes the remaining 72 KiB, because its
        // last 8 KiB are less than a unit.
        const size_t n = std::min(kHoleUnit, size_t(size) - at);
        size_t run = n;
        if (appending && n == kHoleUnit && AllZero(buf + at, n)) {
            while (at + run + kHoleUnit <= size_t(size) && AllZero(buf + at + run, kHoleUnit))
                run += kHoleUnit;
            // A relative seek past the current end leaves a gap that reads back as zeros. The
            // file's size does not cover the gap until later data lands after it, or FinishFile
            // extends the file.
            if (::lseek(f->fd, off_t(run), SEEK_CUR) < 0)
                return AVERROR(errno);
        } else {
            while (at + run < size_t(size) &&
                   !(appending && at + run + kHoleUnit <= size_t(size) && AllZero(buf + at + run, kHoleUnit)))
                run += std::min(kHoleUnit, size_t(size) - at - run);
            if (int e = WriteAll(f, buf + at, run); e < 0)
                return e;
        }
        at += run;
        // pos advances over skipped and written bytes alike. end takes the larger value, so a
        // trailing hole still counts toward the data's end.
        f->pos += int64_t(run);
        f->end = std::max(f->end, f->pos);
    }
    // Reports the whole block as consumed, as AVIO expects from a successful write callback.
    return size;
}

// For a size query, returns the larger of the on-disk size and end, because a trailing hole does
// not yet show in st_size. Other requests go to lseek with the AVSEEK_FORCE bit removed. pos is
// updated so WriteBlock can tell whether it is appending.
int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    IAVIFile* f = static_cast<IAVIFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat sb;
        return fstat(f->fd, &sb) == 0 ? std::max<int64_t>(sb.st_size, f->end) : AVERROR(errno);
    }
    const off_t r = ::lseek(f->fd, off_t(offset), whence & ~AVSEEK_FORCE);
    if (r < 0)
        return AVERROR(errno);
    f->pos = r;
    return int64_t(r);
}

// Order: muxer context, then the created or truncated file, then the block buffer and a
// write-enabled AVIO context with this file as opaque. On any failure, the pieces already made
// stay in f, and AVIFileOpenA's call to AVIFileRelease frees them.
HRESULT OpenWrite(IAVIFile* f) {
    f->writing = true;
    if (avformat_alloc_output_context2(&f->out, nullptr, "avi", nullptr) < 0 || !f->out)
        return AVIERR_MEMORY;
    f->fd = ::open(f->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f->fd < 0)
        return AVIERR_FILEOPEN;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kWriteBlock));
    f->io = buffer ? avio_alloc_context(buffer, kWriteBlock, 1, f, nullptr, WriteBlock, SeekFile) : nullptr;
    if (!f->io) {
        // No AVIO context took the buffer, so it is freed here.
        av_free(buffer);
        return AVIERR_MEMORY;
    }
    // Frames go to the file straight from the caller's buffer; small header writes are
    // gathered in the block buffer.
    f->io->direct = 1;
    // With the custom-IO flag, libavformat does not close pb itself; AVIFileRelease detaches and
    // frees it.
    f->out->pb = f->io;
    f->out->flags |= AVFMT_FLAG_CUSTOM_IO;
    return AVIERR_OK;
}

// Raw 24-bit frames of a stream that never got a format take the stream's frame rectangle.
void SetRawParameters(IAVIStream* s, int width, int height) {
    // Used at stream creation with the frame rectangle, and by AVIStreamSetFormat with the DIB's
    // own size. Raw video with tag 0 is what the reading side reports as comptypeDIB. For a
    // compressed stream, OpenEncoder overwrites these parameters instead.
    AVCodecParameters* p = s->st->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_RAWVIDEO;
    p->codec_tag = 0;
    p->width = width;
    p->height = height;
    p->format = AV_PIX_FMT_BGR24;
    p->bits_per_coded_sample = 24;
}

// Runs lazily, on the first packet or at finish, so streams and formats can be set until then. A
// file that already failed gets its stored error back without a new attempt.
HRESULT WriteHeader(IAVIFile* f) {
    if (f->headerWritten)
        return AVIERR_OK;
    if (f->error != AVIERR_OK)
        return f->error;
    // Uncompressed frames stay bottom-up DIB rows with a positive height, as AVI players expect.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "flipped_raw_rgb", "1", 0);
    const int r = avformat_write_header(f->out, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return f->Fail(f->io->error < 0 ? AVIERR_FILEWRITE : AVIERR_BADFORMAT);
    f->headerWritten = true;
    return AVIERR_OK;
}

// Timestamps of pkt are in `from`; the muxer settles the stream's time base in the header.
HRESULT WritePacket(IAVIFile* f, AVPacket* pkt, AVRational from) {
    // A finished file takes no more packets. The header is written on demand first, because the
    // muxer settles the stream's time base there and the rescale below needs it.
    if (f->finished)
        return AVIERR_FILEWRITE;
    if (HRESULT e = WriteHeader(f); e != AVIERR_OK)
        return e;
    av_packet_rescale_ts(pkt, from, f->out->streams[pkt->stream_index]->time_base);
    // A failed block write is recorded in io->error, so it is checked as well as the call's
    // result.
    if (av_write_frame(f->out, pkt) < 0 || f->io->error < 0)
        return f->Fail(AVIERR_FILEWRITE);
    return AVIERR_OK;
}

// Pulls every packet the encoder has ready and writes each to the plain stream's file, with the
// encoder's time base. EAGAIN (more input needed) and EOF (fully flushed) both end the loop with
// success.
HRESULT DrainEncoder(IAVIStream* c) {
    IAVIStream* s = c->source;
    for (;;) {
        const int r = avcodec_receive_packet(c->enc, c->pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return AVIERR_OK;
        if (r < 0)
            return AVIERR_COMPRESSOR;
        c->pkt->stream_index = s->st->index;
        const HRESULT e = WritePacket(s->file, c->pkt, c->enc->time_base);
        av_packet_unref(c->pkt);
        if (e != AVIERR_OK)
            return e;
    }
}

// Sends the end-of-stream frame once. flushed is set before the send, so even a failed flush is
// not retried. A stream whose encoder never opened, because no format was set, has nothing to
// flush.
HRESULT FlushCompressor(IAVIStream* c) {
    if (c->flushed || !c->enc)
        return AVIERR_OK;
    c->flushed = true;
    if (avcodec_send_frame(c->enc, nullptr) < 0)
        return AVIERR_COMPRESSOR;
    return DrainEncoder(c);
}

// Can be called more than once: after the first call it only returns the stored error. Order
// matters. Encoders flush first so their delayed packets land before the trailer. The header is
// written even if no frame ever was. Then come the trailer and the AVIO flush. Finally the file is
// extended over a trailing hole and closed. For a reading file, it returns error unchanged.
HRESULT FinishFile(IAVIFile* f) {
    if (!f->writing || f->finished)
        return f->error;
    for (IAVIStream* c : f->compressors)
        if (HRESULT e = FlushCompressor(c); e != AVIERR_OK)
            f->Fail(e);
    // If the header cannot be written, no trailer is attempted, but the file is still marked
    // finished and closed.
    if (WriteHeader(f) == AVIERR_OK) {
        if (av_write_trailer(f->out) < 0 || f->io->error < 0)
            f->Fail(AVIERR_FILEWRITE);
        avio_flush(f->io);
        if (f->io->error < 0)
            f->Fail(AVIERR_FILEWRITE);
    }
    f->finished = true;
    struct stat sb;
    // The size on disk falls short of end when the last bytes were skipped as a hole. ftruncate
    // extends the file with zeros to cover them.
    if (f->fd >= 0 && fstat(f->fd, &sb) == 0 && sb.st_size < f->end && ::ftruncate(f->fd, off_t(f->end)) != 0)
        f->Fail(AVIERR_FILEWRITE);
    if (f->fd >= 0 && ::close(f->fd) != 0)
        f->Fail(AVIERR_FILEWRITE);
    f->fd = -1;
    return f->error;
}

// Called from AVIStreamSetFormat for a compressed stream. The time base comes from the plain
// stream's scale and rate. For example, dwScale 1 and dwRate 30 give time base 1/30, so a frame's
// position is directly its pts.
HRESULT OpenEncoder(IAVIStream* c, const BITMAPINFOHEADER& in) {
    const AVCodec* codec = c->codec->encoder;
    const int width = in.biWidth, height = in.biHeight < 0 ? -in.biHeight : in.biHeight;
    c->enc = avcodec_alloc_context3(codec);
    c->frame = av_frame_alloc();
    c->pkt = av_packet_alloc();
    if (!c->enc || !c->frame || !c->pkt)
        return AVIERR_MEMORY;
    const AVISTREAMINFOA& si = c->source->info;
    c->enc->width = width;
    c->enc->height = height;
    c->enc->time_base = AVRational{int(si.dwScale), int(si.dwRate)};
    c->enc->framerate = AVRational{int(si.dwRate), int(si.dwScale)};
    c->enc->pix_fmt = EncoderPixelFormat(codec);
    c->enc->sample_aspect_ratio = AVRational{1, 1};
    // No B-frames, so packets leave the encoder in the order the frames went in.
    c->enc->max_b_frames = 0;
    // Every frame is a key frame unless the options ask for a key-frame interval.
    const bool interval = (c->options.dwFlags & AVICOMPRESSF_KEYFRAMES) && c->options.dwKeyFrameEvery > 0;
    // With the key-frame flag and a positive interval, that interval is used, at most 600. For
    // example, 1000 becomes 600. Otherwise gop_size 1 makes every frame intra.
    c->enc->gop_size = interval ? int(std::min<DWORD>(c->options.dwKeyFrameEvery, 600)) : 1;
    if (c->options.dwFlags & AVICOMPRESSF_DATARATE && c->options.dwBytesPerSecond > 0)
        c->enc->bit_rate = int64_t(c->options.dwBytesPerSecond) * 8;
    AVDictionary* opts = nullptr;
    ApplyQuality(c->enc, &opts, c->options.dwQuality);
    const int r = avcodec_open2(c->enc, codec, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return AVIERR_BADFORMAT;
    // A single frame buffer in the encoder's format, reused for every write after
    // av_frame_make_writable.
    c->frame->format = c->enc->pix_fmt;
    c->frame->width = width;
    c->frame->height = height;
    if (av_frame_get_buffer(c->frame, 0) < 0)
        return AVIERR_MEMORY;
    c->sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c->enc->pix_fmt,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!c->sws)
        return AVIERR_BADFORMAT;
    AVStream* st = c->source->st;
    // The muxer takes the encoder's parameters, with the handler's four-character code as tag, in
    // place of the raw ones. If a step fails, what was already allocated stays in c and is freed
    // when the stream is released.
    if (avcodec_parameters_from_context(st->codecpar, c->enc) < 0)
        return AVIERR_MEMORY;
    st->codecpar->codec_tag = c->codec->choice.fccHandler;
    st->time_base = c->enc->time_base;
    st->avg_frame_rate = c->enc->framerate;
    return AVIERR_OK;
}

// Only uncompressed 24-bit pictures of a sane size are accepted. biSize may be larger than the
// basic header.
bool IsDib24(const BITMAPINFOHEADER& bi) {
    return bi.biSize >= sizeof(BITMAPINFOHEADER) && bi.biCompression == BI_RGB && bi.biBitCount == 24 &&
           SaneSize(bi.biWidth, bi.biHeight < 0 ? -int64_t(bi.biHeight) : bi.biHeight);
}

// Stride times the absolute height. It is both the smallest buffer AVIStreamWrite accepts and the
// byte count a raw write sends.
int64_t DibImageSize(const BITMAPINFOHEADER& bi) {
    return DibStride(bi.biWidth, bi.biBitCount) * (bi.biHeight < 0 ? -int64_t(bi.biHeight) : bi.biHeight);
}

} // namespace

// OF_CREATE creates or truncates a file for writing. Write modes without it are refused. Anything
// else opens the file for reading, through the AVI demuxer only and only for regular files.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* szFile, UINT uMode, void*) {
    InitOnce();
    if (!ppfile)
        return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!szFile)
        return AVIERR_BADPARAM;
    auto* f = new IAVIFile;
    f->path = szFile;
    HRESULT e = AVIERR_OK;
    if (uMode & OF_CREATE) {
        e = OpenWrite(f);
    } else if (uMode & (OF_WRITE | OF_READWRITE)) {
        e = AVIERR_UNSUPPORTED; // existing files are not edited in place
    } else {
        struct stat sb;
        if (::stat(szFile, &sb) != 0 || !S_ISREG(sb.st_mode))
            e = AVIERR_FILEOPEN;
        else if (avformat_open_input(&f->in, szFile, av_find_input_format("avi"), nullptr) < 0)
            e = AVIERR_BADFORMAT;
        else if (avformat_find_stream_info(f->in, nullptr) < 0)
            e = AVIERR_BADFORMAT;
    }
    if (e != AVIERR_OK) {
        // Marking a failed file finished makes FinishFile skip flushing and the trailer.
        // AVIFileRelease then only frees what was made.
        f->finished = true;
        AVIFileRelease(f);
        return e;
    }
    *ppfile = f;
    return AVIERR_OK;
}

namespace {

// n counts video streams only. For example, n = 1 is the second video stream, whatever other
// streams lie between.
AVStream* VideoStream(AVFormatContext* in, LONG n) {
    for (unsigned i = 0; in && i < in->nb_streams; ++i)
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && n-- == 0)
            return in->streams[i];
    return nullptr;
}

// Runs after BuildFrameTable, since the length is the frame table's size. Raw video with no tag
// reports comptypeDIB. Scale and rate are the time base's numerator and denominator, falling back
// to 1 and 25 when not positive. The suggested buffer is the largest index entry, capped to
// 0x7FFFFFFF, and 0 without an index.
void FillReadInfo(IAVIStream* s, AVStream* st) {
    AVISTREAMINFOA& si = s->info;
    si = AVISTREAMINFOA{};
    si.fccType = streamtypeVIDEO;
    const AVCodecParameters* p = st->codecpar;
    si.fccHandler = p->codec_id == AV_CODEC_ID_RAWVIDEO && p->codec_tag == 0 ? comptypeDIB : p->codec_tag;
    si.dwScale = st->time_base.num > 0 ? DWORD(st->time_base.num) : 1;
    si.dwRate = st->time_base.den > 0 ? DWORD(st->time_base.den) : 25;
    si.dwLength = DWORD(s->ts.size());
    si.dwQuality = ICQUALITY_DEFAULT;
    int64_t largest = 0;
    const int n = avformat_index_get_entries_count(st);
    for (int i = 0; i < n; ++i)
        if (const AVIndexEntry* e = avformat_index_get_entry(st, i))
            largest = std::max<int64_t>(largest, e->size);
    si.dwSuggestedBufferSize = DWORD(std::min<int64_t>(largest, 0x7FFFFFFF));
    si.rcFrame = RECT{0, 0, std::max(0, p->width), std::max(0, p->height)};
    const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0);
    CopyName(si.szName, sizeof si.szName, title ? title->value : "");
}

// Frame table of a stream: from the file's index, or by reading every packet when the file
// has none.
void BuildFrameTable(IAVIStream* s, AVFormatContext* in, AVStream* st) {
    // Entries whose timestamp is not above the last one kept are dropped, so ts stays strictly
    // ascending for the binary search in FrameOf. Timestamps 0, 1, 1, 2 keep 0, 1, 2. The four
    // vectors grow together and stay parallel.
    const int n = avformat_index_get_entries_count(st);
    for (int i = 0; i < n; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e || (!s->ts.empty() && e->timestamp <= s->ts.back()))
            continue;
        s->ts.push_back(e->timestamp);
        s->key.push_back((e->flags & AVINDEX_KEYFRAME) ? 1 : 0);
        s->chunkPos.push_back(e->pos);
        s->chunkSize.push_back(e->size);
    }
    if (!s->ts.empty())
        return;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return;
    // On this path chunkPos stays empty, so OpenRawReads never enables raw reads for such a
    // stream.
    int64_t counter = 0;
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == st->index) {
            // A frame's time is its pts, else its dts, else the count of packets so far in this
            // stream.
            int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts != AV_NOPTS_VALUE ? pkt->dts : counter;
            // Timestamps out of order are pushed just past the last one. For example, 5 then 3
            // becomes 5 then 6.
            if (!s->ts.empty() && t <= s->ts.back())
                t = s->ts.back() + 1;
            s->ts.push_back(t);
            s->key.push_back((pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
            ++counter;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // The scan read the demuxer to its end, so it is sent back to the first frame.
    av_seek_frame(in, st->index, s->ts.empty() ? 0 : s->ts.front(), AVSEEK_FLAG_BACKWARD);
}

} // namespace

// When writing, width, height and length are the largest over the live plain streams, and scale
// and rate come from the last of them. When reading, the stream count includes every stream, while
// size, rate and length come from the first video stream. Its length is the count of index
// entries, 0 when there is none.
HRESULT AVIFileInfoA(PAVIFILE f, AVIFILEINFOA* pfi, LONG lSize) {
    if (!f)
        return AVIERR_BADHANDLE;
    if (!pfi || lSize < LONG(sizeof(AVIFILEINFOA)))
        return AVIERR_BADSIZE;
    AVIFILEINFOA fi{};
    if (f->writing) {
        fi.dwCaps = AVIFILECAPS_CANWRITE | AVIFILECAPS_ALLKEYFRAMES;
        fi.dwStreams = DWORD(f->created.size());
        for (IAVIStream* s : f->created) {
            fi.dwWidth = std::max<DWORD>(fi.dwWidth, DWORD(s->info.rcFrame.right - s->info.rcFrame.left));
            fi.dwHeight = std::max<DWORD>(fi.dwHeight, DWORD(s->info.rcFrame.bottom - s->info.rcFrame.top));
            fi.dwLength = std::max<DWORD>(fi.dwLength, DWORD(s->written));
            fi.dwScale = s->info.dwScale;
            fi.dwRate = s->info.dwRate;
        }
    } else {
        fi.dwCaps = AVIFILECAPS_CANREAD;
        fi.dwStreams = f->in->nb_streams;
        if (AVStream* st = VideoStream(f->in, 0)) {
            fi.dwWidth = DWORD(std::max(0, st->codecpar->width));
            fi.dwHeight = DWORD(std::max(0, st->codecpar->height));
            fi.dwScale = st->time_base.num > 0 ? DWORD(st->time_base.num) : 1;
            fi.dwRate = st->time_base.den > 0 ? DWORD(st->time_base.den) : 25;
            const int n = avformat_index_get_entries_count(st);
            fi.dwLength = DWORD(std::max(0, n));
            if (n > 0)
                fi.dwFlags |= AVIFILEINFO_HASINDEX;
        }
        if (f->in->bit_rate > 0)
            fi.dwMaxBytesPerSec = DWORD(std::min<int64_t>(f->in->bit_rate / 8, 0xFFFFFFFF));
    }
    CopyName(fi.szFileType, sizeof fi.szFileType, "AVI File");
    std::memcpy(pfi, &fi, sizeof fi);
    return AVIERR_OK;
}

// fccType 0 means any type, and only video is offered. A writing file hands back one of its
// created streams with an added reference. A reading file builds a new stream object, with its own
// frame table and a reference on the file, on each call.
HRESULT AVIFileGetStream(PAVIFILE f, PAVISTREAM* ppavi, DWORD fccType, LONG lParam) {
    if (!ppavi)
        return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!f)
        return AVIERR_BADHANDLE;
    if ((fccType != 0 && fccType != streamtypeVIDEO) || lParam < 0)
        return AVIERR_NODATA;
    if (f->writing) {
        if (size_t(lParam) >= f->created.size())
            return AVIERR_NODATA;
        *ppavi = f->created[size_t(lParam)];
        AVIStreamAddRef(*ppavi);
        return AVIERR_OK;
    }
    AVStream* st = VideoStream(f->in, lParam);
    if (!st)
        return AVIERR_NODATA;
    auto* s = new IAVIStream;
    s->file = f;
    AVIFileAddRef(f);
    s->index = st->index;
    BuildFrameTable(s, f->in, st);
    FillReadInfo(s, st);
    *ppavi = s;
    return AVIERR_OK;
}

// Streams can be added only before the header is written. Scale and rate must fit an int because
// they become an AVRational. For example, scale 1001 and rate 30000 give time base 1001/30000. The
// stream starts as raw video of the frame rectangle's size, at least 1 x 1.
HRESULT AVIFileCreateStreamA(PAVIFILE f, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi) {
    if (!ppavi)
        return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!f)
        return AVIERR_BADHANDLE;
    if (!f->writing || f->headerWritten || f->finished)
        return AVIERR_READONLY;
    if (!psi)
        return AVIERR_BADPARAM;
    if (psi->fccType != streamtypeVIDEO)
        return AVIERR_UNSUPPORTED;
    if (psi->dwScale == 0 || psi->dwRate == 0 || psi->dwScale > 0x7FFFFFFF || psi->dwRate > 0x7FFFFFFF)
        return AVIERR_BADPARAM;
    AVStream* st = avformat_new_stream(f->out, nullptr);
    if (!st)
        return AVIERR_MEMORY;
    st->time_base = AVRational{int(psi->dwScale), int(psi->dwRate)};
    st->avg_frame_rate = AVRational{int(psi->dwRate), int(psi->dwScale)};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    auto* s = new IAVIStream;
    s->info = *psi;
    s->st = st;
    s->file = f;
    AVIFileAddRef(f);
    f->created.push_back(s);
    SetRawParameters(s, std::max<LONG>(1, psi->rcFrame.right - psi->rcFrame.left),
                     std::max<LONG>(1, psi->rcFrame.bottom - psi->rcFrame.top));
    *ppavi = s;
    return AVIERR_OK;
}

ULONG AVIFileAddRef(PAVIFILE f) { return f ? ++f->refs : 0; }

// Every stream holds a reference, so the file is finished only after the caller and all its
// streams let go. pb is detached before the muxer context is freed, because io is owned here. Its
// buffer is freed first, since freeing the AVIO context does not release it.
ULONG AVIFileRelease(PAVIFILE f) {
    if (!f)
        return 0;
    if (--f->refs > 0)
        return f->refs;
    FinishFile(f);
    if (f->in)
        avformat_close_input(&f->in);
    if (f->out) {
        f->out->pb = nullptr;
        avformat_free_context(f->out);
    }
    if (f->io) {
        av_freep(&f->io->buffer);
        avio_context_free(&f->io);
    }
    if (f->fd >= 0)
        ::close(f->fd);
    delete f;
    return 0;
}

// Lets the caller finish and see the outcome before releasing. A later release finds the file
// finished and only frees it.
HRESULT AVIFileFinish(PAVIFILE f) {
    if (!f)
        return AVIERR_BADHANDLE;
    return FinishFile(f);
}

// Writing and compressed streams report the frames written so far as their length. Read streams
// report their frame table's size.
HRESULT AVIStreamInfoA(PAVISTREAM s, AVISTREAMINFOA* psi, LONG lSize) {
    if (!s)
        return AVIERR_BADHANDLE;
    if (!psi || lSize < LONG(sizeof(AVISTREAMINFOA)))
        return AVIERR_BADSIZE;
    AVISTREAMINFOA si = s->info;
    if (s->source || s->st)
        si.dwLength = DWORD(s->written);
    std::memcpy(psi, &si, sizeof si);
    return AVIERR_OK;
}

LONG AVIStreamLength(PAVISTREAM s) {
    if (!s)
        return -1;
    return s->source || s->st ? s->written : LONG(s->info.dwLength);
}

// Accepts a plain writing stream or a compressed stream over one. Each stream gets one format: a
// repeat with the same width and height, including the sign of the height, succeeds. Anything else
// is refused once a format is set, the header is written, or the plain stream got its format
// through another handle. lPos must not be negative but is otherwise unused.
HRESULT AVIStreamSetFormat(PAVISTREAM s, LONG lPos, const void* lpFormat, LONG cbFormat) {
    if (!s)
        return AVIERR_BADHANDLE;
    if (!lpFormat || cbFormat < LONG(sizeof(BITMAPINFOHEADER)) || lPos < 0)
        return AVIERR_BADPARAM;
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, lpFormat, sizeof bi);
    IAVIStream* plain = s->source ? s->source : s;
    if (!plain->st || !plain->file)
        return AVIERR_READONLY;
    if (!IsDib24(bi))
        return AVIERR_BADFORMAT;
    if (s->hasFormat) {
        // The same format again is harmless; a new one in mid-stream is not possible.
        return bi.biWidth == s->format.biWidth && bi.biHeight == s->format.biHeight ? AVIERR_OK
                                                                                    : AVIERR_UNSUPPORTED;
    }
    if (plain->file->headerWritten || plain->hasFormat)
        return AVIERR_UNSUPPORTED;
    const int height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    if (s->source && s->codec) {
        if (HRESULT e = OpenEncoder(s, bi); e != AVIERR_OK)
            return e;
    } else {
        // Bottom-up rows as AVI stores them; a top-down source is flipped on write.
        SetRawParameters(plain, bi.biWidth, height);
    }
    s->format = bi;
    s->hasFormat = true;
    // Recording the format on the plain stream as well keeps a second compressed handle from
    // setting a different one.
    if (s != plain) {
        plain->format = bi;
        plain->hasFormat = true;
    }
    return AVIERR_OK;
}

namespace {

// Rows of a 24-bit DIB in the order a picture is read, top row first.
void DibRows(const BITMAPINFOHEADER& bi, const uint8_t* bits, const uint8_t* rows[1], int strides[1]) {
    // A bottom-up DIB starts at its last row with a negative stride, so the reader sees the top
    // row first. For example, with height 4, rows[0] is bits + 3 * stride.
    const int64_t stride = DibStride(bi.biWidth, 24);
    const int height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    if (bi.biHeight < 0) {
        rows[0] = bits;
        strides[0] = int(stride);
    } else {
        rows[0] = bits + stride * (height - 1);
        strides[0] = -int(stride);
    }
}

// The packet borrows the caller's buffer, or the flipped copy, with no reference-counted buffer,
// so both must outlive the WritePacket call, which they do. pts is the frame position in units of
// scale/rate, and every raw frame is a key frame.
HRESULT WriteRaw(IAVIStream* s, LONG pos, const uint8_t* bits, int64_t size) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return AVIERR_MEMORY;
    std::vector<uint8_t> flipped;
    if (s->format.biHeight < 0) {
        const int64_t stride = DibStride(s->format.biWidth, 24);
        const int height = -s->format.biHeight;
        flipped.resize(size_t(size));
        // Row y of a top-down picture goes to row height - 1 - y, so the stored frame is bottom-up
        // like any other.
        for (int y = 0; y < height; ++y)
            std::memcpy(flipped.data() + stride * (height - 1 - y), bits + stride * y, size_t(stride));
        bits = flipped.data();
    }
    pkt->data = const_cast<uint8_t*>(bits);
    pkt->size = int(size);
    pkt->stream_index = s->st->index;
    pkt->pts = pkt->dts = pos;
    pkt->duration = 1;
    pkt->flags |= AV_PKT_FLAG_KEY;
    const HRESULT e = WritePacket(s->file, pkt, AVRational{int(s->info.dwScale), int(s->info.dwRate)});
    av_packet_free(&pkt);
    return e;
}

// After a flush the encoder takes no more frames. av_frame_make_writable gives the frame fresh
// buffers if the encoder still holds the previous ones. The key-frame flag forces an intra picture
// only when the gop size is 1; otherwise the encoder chooses.
HRESULT WriteCompressed(IAVIStream* c, LONG pos, const uint8_t* bits, DWORD flags) {
    if (c->flushed)
        return AVIERR_FILEWRITE;
    if (av_frame_make_writable(c->frame) < 0)
        return AVIERR_MEMORY;
    const uint8_t* rows[1];
    int strides[1];
    DibRows(c->format, bits, rows, strides);
    sws_scale(c->sws, rows, strides, 0, c->enc->height, c->frame->data, c->frame->linesize);
    c->frame->pts = pos;
    c->frame->pict_type = (flags & AVIIF_KEYFRAME) && c->enc->gop_size <= 1 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(c->enc, c->frame) < 0)
        return AVIERR_COMPRESSOR;
    return DrainEncoder(c);
}

} // namespace

// One frame per call. Positions may skip forward but never go back. For example, after frames 0
// and 5, written is 6 and any start below 6 is refused. The byte count reported is the
// uncompressed size, even for a compressed stream.
HRESULT AVIStreamWrite(PAVISTREAM s, LONG lStart, LONG lSamples, const void* lpBuffer, LONG cbBuffer, DWORD dwFlags,
                       LONG* plSampWritten, LONG* plBytesWritten) {
    if (plSampWritten)
        *plSampWritten = 0;
    if (plBytesWritten)
        *plBytesWritten = 0;
    if (!s)
        return AVIERR_BADHANDLE;
    IAVIStream* plain = s->source ? s->source : s;
    if (!plain->st || !plain->file)
        return AVIERR_READONLY;
    if (!s->hasFormat)
        return AVIERR_BADFORMAT;
    if (!lpBuffer || lSamples != 1 || lStart < 0)
        return AVIERR_BADPARAM;
    // lStart equal to written - 1, a rewrite of the last frame, is refused too.
    if (lStart < plain->written)
        return AVIERR_UNSUPPORTED; // frames go in order; no rewriting
    const int64_t need = DibImageSize(s->format);
    if (cbBuffer < need)
        return AVIERR_BADSIZE;
    const auto* bits = static_cast<const uint8_t*>(lpBuffer);
    const HRESULT e = s->codec ? WriteCompressed(s, lStart, bits, dwFlags) : WriteRaw(plain, lStart, bits, need);
    if (e != AVIERR_OK)
        return e;
    plain->written = lStart + 1;
    s->written = plain->written;
    if (plSampWritten)
        *plSampWritten = 1;
    if (plBytesWritten)
        *plBytesWritten = LONG(need);
    return AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM s) { return s ? ++s->refs : 0; }

namespace {

// A compressed stream is flushed while its file is still open, because the flush writes through
// its source. Only then are its codec state and its reference on the source released, which may in
// turn release the file. A plain stream leaves the file's list and releases the file.
void ReleaseStreamObject(IAVIStream* s) {
    if (s->source) {
        IAVIFile* f = s->source->file;
        if (f) {
            if (!f->finished)
                FlushCompressor(s);
            f->compressors.erase(std::remove(f->compressors.begin(), f->compressors.end(), s), f->compressors.end());
        }
        sws_freeContext(s->sws);
        av_frame_free(&s->frame);
        av_packet_free(&s->pkt);
        avcodec_free_context(&s->enc);
        AVIStreamRelease(s->source);
    } else if (s->file) {
        auto& list = s->file->created;
        list.erase(std::remove(list.begin(), list.end(), s), list.end());
        AVIFileRelease(s->file);
    }
    delete s;
}

} // namespace

ULONG AVIStreamRelease(PAVISTREAM s) {
    if (!s)
        return 0;
    if (--s->refs > 0)
        return s->refs;
    ReleaseStreamObject(s);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Compression

HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource, const AVICOMPRESSOPTIONS* lpOptions,
                                void*) {
    // The source must be a plain writing stream, not a compressed one. A handler of 0 or
    // comptypeDIB, or a table entry without an encoder, makes a pass-through stream that writes
    // raw frames. An unknown handler gives AVIERR_NOCOMPRESSOR. The encoder opens later, at
    // AVIStreamSetFormat.
    if (!ppsCompressed)
        return AVIERR_BADPARAM;
    *ppsCompressed = nullptr;
    if (!psSource || psSource->source)
        return AVIERR_BADHANDLE;
    if (!psSource->st || !psSource->file)
        return AVIERR_READONLY;
    if (!lpOptions)
        return AVIERR_BADPARAM;
    const CodecEntry* codec = nullptr;
    if (lpOptions->fccHandler != 0 && lpOptions->fccHandler != comptypeDIB) {
        codec = FindCodecEntry(lpOptions->fccHandler);
        if (!codec)
            return AVIERR_NOCOMPRESSOR;
        if (!codec->encoder)
            codec = nullptr;
    }
    auto* c = new IAVIStream;
    c->source = psSource;
    AVIStreamAddRef(psSource);
    c->codec = codec;
    c->options = *lpOptions;
    c->info = psSource->info;
    c->info.fccHandler = codec ? codec->choice.fccHandler : comptypeDIB;
    // Only streams with an encoder join the list that FinishFile flushes.
    if (codec)
        psSource->file->compressors.push_back(c);
    *ppsCompressed = c;
    return AVIERR_OK;
}

namespace {
// Guards g_dialog, which SetSaveOptionsDialog may replace from another thread.
std::mutex g_dialogLock;
SaveOptionsDialog g_dialog;
} // namespace

// Installs the new callback and returns the previous one; an empty callback makes AVISaveOptions
// decline.
SaveOptionsDialog SetSaveOptionsDialog(SaveOptionsDialog dialog) {
    std::lock_guard<std::mutex> lock(g_dialogLock);
    std::swap(g_dialog, dialog);
    return dialog;
}

// The callback is copied under the lock and called outside it. Each stream's options are edited in
// a copy and written back only when the callback accepts. A refusal partway leaves the earlier
// streams updated and returns 0.
BOOL AVISaveOptions(void*, UINT uiFlags, int nStreams, PAVISTREAM*, AVICOMPRESSOPTIONS** plpOptions) {
    InitOnce();
    if (nStreams < 1 || !plpOptions)
        return 0;
    SaveOptionsDialog dialog;
    {
        std::lock_guard<std::mutex> lock(g_dialogLock);
        dialog = g_dialog;
    }
    if (!dialog)
        return 0;
    for (int i = 0; i < nStreams; ++i) {
        if (!plpOptions[i])
            return 0;
        AVICOMPRESSOPTIONS chosen = *plpOptions[i];
        SaveOptionsRequest request{uiFlags, &AvailableCodecs(), &chosen};
        if (!dialog(request))
            return 0;
        chosen.fccType = streamtypeVIDEO;
        chosen.dwFlags |= AVICOMPRESSF_VALID;
        *plpOptions[i] = chosen;
    }
    return 1;
}

// Frees the format and parameter blocks with free(), so they must come from the malloc family.
// Fields are cleared so a second call frees nothing. Null entries are skipped, and the result is
// always AVIERR_OK.
LONG AVISaveOptionsFree(int nStreams, AVICOMPRESSOPTIONS** plpOptions) {
    for (int i = 0; plpOptions && i < nStreams; ++i) {
        if (!plpOptions[i])
            continue;
        std::free(plpOptions[i]->lpFormat);
        std::free(plpOptions[i]->lpParms);
        plpOptions[i]->lpFormat = plpOptions[i]->lpParms = nullptr;
        plpOptions[i]->cbFormat = plpOptions[i]->cbParms = 0;
    }
    return AVIERR_OK;
}

// Accepts either type code. The handle copies the chosen codec's entry and is freed by ICClose.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT) {
    InitOnce();
    if (fccType != ICTYPE_VIDEO && fccType != streamtypeVIDEO)
        return nullptr;
    const CodecChoice* c = FindCodec(fccHandler);
    return c ? new ICodec{*c} : nullptr;
}

// Text is widened one byte to one char16_t without decoding, and cut to leave the final zero of
// the zero-filled struct. At most cb bytes are copied, and that count is returned.
LONG ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
    if (!hic || !picinfo)
        return 0;
    ICINFO info{};
    info.dwSize = sizeof info;
    info.fccType = ICTYPE_VIDEO;
    info.fccHandler = hic->choice.fccHandler;
    info.dwVersion = 1;
    auto put = [](char16_t* dst, size_t n, const std::string& s) {
        for (size_t i = 0; i + 1 < n && i < s.size(); ++i)
            dst[i] = char16_t(static_cast<unsigned char>(s[i]));
    };
    put(info.szName, 16, hic->choice.name);
    put(info.szDescription, 128, hic->choice.description);
    put(info.szDriver, 128, "FFmpeg " + std::string(av_version_info()));
    const DWORD n = std::min<DWORD>(cb, sizeof info);
    std::memcpy(picinfo, &info, n);
    return LONG(n);
}

LONG ICClose(HIC hic) {
    delete hic;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Reading frames

namespace {

// Declared ahead for AVIStreamGetFrameOpen.
void MeasureDelay(IGetFrame* g);

// Rows as a DIB holds them: 24-bit blue-green-red, bottom-up (the demuxer marks such a
// stream "BottomUp" for the raw decoder), every frame in the index.
void OpenRawReads(IGetFrame* g, const AVStream* st) {
    // The raw path needs several things together. The stream must be raw video with tag 0 at 24
    // bits. Its extradata must end with "BottomUp" including the terminating NUL that sizeof
    // counts. There must be one chunk position per frame, which only a table built from the index
    // has. When any check fails, or open fails, rawFd stays -1 and every frame is decoded.
    const AVCodecParameters* p = st->codecpar;
    static const char kBottomUp[] = "BottomUp";
    const bool bottomUp = p->extradata && p->extradata_size >= int(sizeof kBottomUp) &&
                          std::memcmp(p->extradata + p->extradata_size - sizeof kBottomUp, kBottomUp,
                                      sizeof kBottomUp) == 0;
    const IAVIStream* s = g->stream;
    if (p->codec_id != AV_CODEC_ID_RAWVIDEO || p->codec_tag != 0 || p->bits_per_coded_sample != 24 || !bottomUp ||
        s->chunkPos.size() != s->ts.size() || s->file->path.empty())
        return;
    g->rawFd = ::open(s->file->path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Frame n read into dib when its chunk is where the index says and holds exactly one DIB's
// rows; false sends the caller to the decoder.
bool ReadRaw(IGetFrame* g, LONG n) {
    const IAVIStream* s = g->stream;
    // size is the DIB's pixel byte count. Index entries of any other size, or with no position, go
    // to the decoder.
    const int64_t size = int64_t(g->dib.size() - sizeof(BITMAPINFOHEADER));
    if (g->rawFd < 0 || s->chunkSize[size_t(n)] != size || s->chunkPos[size_t(n)] < 0)
        return false;
    uint8_t head[8];
    iovec parts[2] = {{head, sizeof head}, {g->dib.data() + sizeof(BITMAPINFOHEADER), size_t(size)}};
    // One positional read takes the 8-byte chunk header and the rows straight into dib. It uses
    // its own descriptor and offset, apart from the demuxer's reads.
    const ssize_t got = ::preadv(g->rawFd, parts, 2, off_t(s->chunkPos[size_t(n)]));
    uint32_t chunkSize = 0;
    // Bytes 4 to 7 of a RIFF chunk header are its little-endian data size.
    std::memcpy(&chunkSize, head + 4, 4);
    // "##db" or "##dc" and the size: anything else is a lying index.
    const bool ok = got == ssize_t(sizeof head) + size && head[2] == 'd' && (head[3] == 'b' || head[3] == 'c') &&
                    int64_t(le32toh(chunkSize)) == size;
    if (!ok)
        g->shown = -1; // dib may hold part of a read
    return ok;
}

} // namespace

// Only read streams qualify. A wanted value up to 0xFFFF, including nullptr, is taken as a request
// code, not a header. A real header must ask for 24-bit BI_RGB.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM s, const BITMAPINFOHEADER* wanted) {
    if (!s || !s->file || !s->file->in || s->index < 0)
        return nullptr;
    // Small values ask for "the best display format"; we always give 24-bit.
    if (reinterpret_cast<uintptr_t>(wanted) > 0xFFFF &&
        (wanted->biBitCount != 24 || wanted->biCompression != BI_RGB))
        return nullptr;
    AVStream* st = s->file->in->streams[s->index];
    const int width = st->codecpar->width, height = st->codecpar->height;
    if (!SaneSize(width, height))
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return nullptr;
    auto* g = new IGetFrame;
    g->stream = s;
    AVIStreamAddRef(s);
    g->width = width;
    g->height = height;
    g->dec = avcodec_alloc_context3(codec);
    g->pkt = av_packet_alloc();
    g->frame = av_frame_alloc();
    bool ok = g->dec && g->pkt && g->frame && avcodec_parameters_to_context(g->dec, st->codecpar) >= 0;
    if (ok) {
        g->dec->thread_count = 1;
        ok = avcodec_open2(g->dec, codec, nullptr) >= 0;
    }
    if (!ok) {
        // Close frees whatever was allocated and drops the stream reference taken above.
        AVIStreamGetFrameClose(g);
        return nullptr;
    }
    const int64_t stride = DibStride(width, 24);
    g->dib.assign(sizeof(BITMAPINFOHEADER) + size_t(stride * height), 0);
    const BITMAPINFOHEADER bi = Dib24Header(width, height);
    std::memcpy(g->dib.data(), &bi, sizeof bi);
    // MeasureDelay runs the decoder once, so it comes after the decoder opens; it leaves next at
    // -1 so the first request seeks.
    MeasureDelay(g);
    OpenRawReads(g, st);
    return g;
}

namespace {

// Index of the frame a decoded timestamp belongs to: the last frame at or before it.
LONG FrameOf(const IAVIStream* s, int64_t t) {
    // upper_bound finds the first timestamp above t, and the frame before it is the answer. With
    // ts 0, 2, 4: t = 3 gives frame 1, t = 10 gives frame 2, and t = -1 gives frame 0.
    auto it = std::upper_bound(s->ts.begin(), s->ts.end(), t);
    return it == s->ts.begin() ? 0 : LONG(it - s->ts.begin() - 1);
}

// Scans back from n. With no key frame at or before n, frame 0 is used.
LONG KeyAtOrBefore(const IAVIStream* s, LONG n) {
    for (LONG k = n; k >= 0; --k)
        if (s->key[size_t(k)])
            return k;
    return 0;
}

// Full-range YCbCr 4:4:4 (what Motion JPEG files of 24-bit pictures decode to) into
// blue-green-red rows, JFIF coefficients in 1/8192 steps on chroma scaled by 4. swscale has no
// fast path for it and took as long as the decoding.
constexpr int16_t kCrToR = 11485, kCbToG = 2819, kCrToG = 5850, kCbToB = 14516;

// (a * k + 2^14) >> 15 is the rounding that _mm_mulhrs_epi16 performs, so the scalar and SSSE3
// paths agree. With chroma times 4 and k in 1/8192 steps, this is chroma * k / 8192. For example,
// Cr - 128 = 100 gives (400 * 11485 + 16384) >> 15 = 140, so R = Y + 140.
inline int16_t ChromaTerm(int chroma4, int k) { return int16_t((chroma4 * k + 16384) >> 15); }
inline uint8_t Clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Also converts the fewer-than-16 pixels left at the end of each row by the SSSE3 path.
void Yuv444ToBgrPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pixels) {
    for (int x = 0; x < pixels; ++x, dst += 3) {
        const int cb = (u[x] - 128) * 4, cr = (v[x] - 128) * 4;
        dst[0] = Clamp8(y[x] + ChromaTerm(cb, kCbToB));
        dst[1] = Clamp8(y[x] - ChromaTerm(cb, kCbToG) - ChromaTerm(cr, kCrToG));
        dst[2] = Clamp8(y[x] + ChromaTerm(cr, kCrToR));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte j of 48 interleaved output bytes is channel j % 3 of pixel j / 3: for output block b,
// the shuffle that takes channel c's 16 bytes to their places (0x80 leaves a zero).
constexpr uint8_t InterleaveIndex(int block, int channel, int i) {
    // Example for block 1, channel 0: i = 2 is byte j = 18, blue of pixel 6, so it takes source
    // byte 6. i = 0 is j = 16, a green byte, so it gets 0x80. pshufb writes zero for an index with
    // its high bit set, so OR-ing the three channel shuffles fills each byte exactly once.
    const int j = 16 * block + i;
    return j % 3 == channel ? uint8_t(j / 3) : uint8_t(0x80);
}
template <int Block, int Channel>
__attribute__((target("ssse3"))) __m128i InterleaveMask() {
    // One table per block and channel, built at compile time and 16-byte aligned for the aligned
    // load.
    alignas(16) static constexpr uint8_t m[16] = {
        InterleaveIndex(Block, Channel, 0),  InterleaveIndex(Block, Channel, 1),  InterleaveIndex(Block, Channel, 2),
        InterleaveIndex(Block, Channel, 3),  InterleaveIndex(Block, Channel, 4),  InterleaveIndex(Block, Channel, 5),
        InterleaveIndex(Block, Channel, 6),  InterleaveIndex(Block, Channel, 7),  InterleaveIndex(Block, Channel, 8),
        InterleaveIndex(Block, Channel, 9),  InterleaveIndex(Block, Channel, 10), InterleaveIndex(Block, Channel, 11),
        InterleaveIndex(Block, Channel, 12), InterleaveIndex(Block, Channel, 13), InterleaveIndex(Block, Channel, 14),
        InterleaveIndex(Block, Channel, 15)};
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Each pass converts 16 pixels into 48 bytes. It widens each plane into two halves of eight 16-bit
// lanes and subtracts 128 from chroma before scaling by 4. _mm_packus_epi16 then saturates to
// 0..255, as Clamp8 does.
__attribute__((target("ssse3"))) void Yuv444ToBgrShuffle(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                         uint8_t* dst, int pixels) {
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    const __m128i crToR = _mm_set1_epi16(kCrToR), cbToG = _mm_set1_epi16(kCbToG), crToG = _mm_set1_epi16(kCrToG),
                  cbToB = _mm_set1_epi16(kCbToB);
    int x = 0;
    for (; x + 16 <= pixels; x += 16, dst += 48) {
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        __m128i bgr[3][2];
        for (int h = 0; h < 2; ++h) {
            const __m128i yy = h ? _mm_unpackhi_epi8(y8, zero) : _mm_unpacklo_epi8(y8, zero);
            const __m128i cb = _mm_slli_epi16(_mm_sub_epi16(h ? _mm_unpackhi_epi8(u8, zero) : _mm_unpacklo_epi8(u8, zero), half), 2);
            const __m128i cr = _mm_slli_epi16(_mm_sub_epi16(h ? _mm_unpackhi_epi8(v8, zero) : _mm_unpacklo_epi8(v8, zero), half), 2);
            bgr[0][h] = _mm_add_epi16(yy, _mm_mulhrs_epi16(cb, cbToB));
            bgr[1][h] = _mm_sub_epi16(_mm_sub_epi16(yy, _mm_mulhrs_epi16(cb, cbToG)), _mm_mulhrs_epi16(cr, crToG));
            bgr[2][h] = _mm_add_epi16(yy, _mm_mulhrs_epi16(cr, crToR));
        }
        const __m128i b = _mm_packus_epi16(bgr[0][0], bgr[0][1]);
        const __m128i g = _mm_packus_epi16(bgr[1][0], bgr[1][1]);
        const __m128i r = _mm_packus_epi16(bgr[2][0], bgr[2][1]);
        const __m128i out0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, InterleaveMask<0, 0>()),
                                                       _mm_shuffle_epi8(g, InterleaveMask<0, 1>())),
                                          _mm_shuffle_epi8(r, InterleaveMask<0, 2>()));
        const __m128i out1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, InterleaveMask<1, 0>()),
                                                       _mm_shuffle_epi8(g, InterleaveMask<1, 1>())),
                                          _mm_shuffle_epi8(r, InterleaveMask<1, 2>()));
        const __m128i out2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, InterleaveMask<2, 0>()),
                                                       _mm_shuffle_epi8(g, InterleaveMask<2, 1>())),
                                          _mm_shuffle_epi8(r, InterleaveMask<2, 2>()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), out2);
    }
    Yuv444ToBgrPlain(y + x, u + x, v + x, dst, pixels - x);
}
#endif

void Yuv444ToBgr(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int pixels) {
#if defined(__x86_64__) || defined(__i386__)
    // The CPU check runs once per process, on the first call.
    static const bool shuffle = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    if (shuffle) {
        Yuv444ToBgrShuffle(y, u, v, dst, pixels);
        return;
    }
#endif
    Yuv444ToBgrPlain(y, u, v, dst, pixels);
}

// YUVJ444P is full range by definition; plain YUV444P counts only when its range is marked as
// JPEG.
bool IsFullRange444(const AVFrame* fr) {
    return fr->format == AV_PIX_FMT_YUVJ444P || (fr->format == AV_PIX_FMT_YUV444P && fr->color_range == AVCOL_RANGE_JPEG);
}

// The direct conversion needs a full-range 4:4:4 frame of exactly the DIB's size, and writes
// decoded row 0 to the DIB's last row. Anything else goes through a cached swscale context, reused
// while the frame's size and format stay the same, with point sampling to the DIB size. It writes
// bottom-up from the last row with a negative stride.
bool ToDib(IGetFrame* g) {
    AVFrame* fr = g->frame;
    if (fr->width <= 0 || fr->height <= 0)
        return false;
    if (IsFullRange444(fr) && fr->width == g->width && fr->height == g->height) {
        const int64_t stride = DibStride(g->width, 24);
        uint8_t* bits = g->dib.data() + sizeof(BITMAPINFOHEADER);
        for (int row = 0; row < g->height; ++row)
            Yuv444ToBgr(fr->data[0] + int64_t(fr->linesize[0]) * row, fr->data[1] + int64_t(fr->linesize[1]) * row,
                        fr->data[2] + int64_t(fr->linesize[2]) * row, bits + stride * (g->height - 1 - row), g->width);
        return true;
    }
    g->sws = sws_getCachedContext(g->sws, fr->width, fr->height, AVPixelFormat(fr->format), g->width, g->height,
                                  AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!g->sws)
        return false;
    const int64_t stride = DibStride(g->width, 24);
    uint8_t* bits = g->dib.data() + sizeof(BITMAPINFOHEADER);
    uint8_t* dst[4] = {bits + stride * (g->height - 1), nullptr, nullptr, nullptr};
    int dstStride[4] = {-int(stride), 0, 0, 0};
    return sws_scale(g->sws, fr->data, fr->linesize, 0, fr->height, dst, dstStride) > 0;
}

} // namespace

namespace {

// Seeks the demuxer back to the key frame's timestamp, retrying with AVSEEK_FLAG_ANY when the
// first seek is refused. It empties the decoder so no picture from before the seek comes out.
void SeekToFrame(IGetFrame* g, LONG key) {
    IAVIStream* s = g->stream;
    AVFormatContext* in = s->file->in;
    if (av_seek_frame(in, s->index, s->ts[size_t(key)], AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(in, s->index, s->ts[size_t(key)], AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    avcodec_flush_buffers(g->dec);
    g->next = key;
    g->drained = false;
}

// The next picture out of the decoder into g->frame, with the frame number it shows;
// false at the end of the stream or when a damaged file would keep us reading too long.
bool DecodeNext(IGetFrame* g, LONG& pos) {
    // budget allows the frame count plus 256 passes that yield no picture. For example, 1000
    // frames allow 1256 before giving up.
    IAVIStream* s = g->stream;
    int64_t budget = int64_t(s->ts.size()) + 256;
    for (;;) {
        const int r = avcodec_receive_frame(g->dec, g->frame);
        if (r >= 0) {
            const int64_t t = g->frame->best_effort_timestamp != AV_NOPTS_VALUE ? g->frame->best_effort_timestamp
                                                                                : g->frame->pts;
            // A picture's time, less the delay, is mapped to the frame at or before it. A picture
            // with no time is taken to be the next in sequence.
            pos = t == AV_NOPTS_VALUE ? g->next : FrameOf(s, t - g->delay);
            g->next = pos + 1;
            return true;
        }
        if (r == AVERROR_EOF || g->drained || --budget < 0)
            return false;
        // At the end of input, the end-of-stream packet makes the decoder release the pictures it
        // still holds. drained ends the loop once they are out.
        if (av_read_frame(s->file->in, g->pkt) < 0) {
            avcodec_send_packet(g->dec, nullptr);
            g->drained = true;
            continue;
        }
        // Packets of other streams and empty packets are dropped; a refused packet is skipped.
        if (g->pkt->stream_index == s->index && g->pkt->size > 0)
            avcodec_send_packet(g->dec, g->pkt);
        av_packet_unref(g->pkt);
    }
}

// Streams with reordered frames show their first picture a frame or more after the first
// index entry; frame numbers count from that first picture.
void MeasureDelay(IGetFrame* g) {
    IAVIStream* s = g->stream;
    if (s->ts.empty())
        return;
    // Decodes the first picture from frame 0, while delay is still 0. The delay is that picture's
    // time minus the first index time, at most 16. For example, ts[0] = 0 and a first picture at 2
    // give delay 2, so a picture stamped 5 maps to FrameOf(3).
    SeekToFrame(g, 0);
    LONG pos = 0;
    if (DecodeNext(g, pos)) {
        const int64_t t = g->frame->best_effort_timestamp;
        if (t != AV_NOPTS_VALUE && t > s->ts[0])
            g->delay = std::min<int64_t>(t - s->ts[0], 16);
    }
    av_frame_unref(g->frame);
    // The decoder has already consumed packets, so next = -1 makes the first request seek again.
    g->next = -1;
}

} // namespace

// The pointer returned is dib, header then rows, and is overwritten by the next call on the same
// g. In order, the code tries the frame already shown, then a direct raw read, then decoding from
// a key frame.
void* AVIStreamGetFrame(PGETFRAME g, LONG lPos) {
    if (!g)
        return nullptr;
    IAVIStream* s = g->stream;
    const LONG count = LONG(s->ts.size());
    if (lPos < 0 || lPos >= count)
        return nullptr;
    if (lPos == g->shown)
        return g->dib.data();
    if (ReadRaw(g, lPos)) {
        g->shown = lPos;
        return g->dib.data();
    }
    LONG key = KeyAtOrBefore(s, lPos);
    // With reordered frames a picture may lean on the key frame before its own.
    if (g->delay > 0 && key > 0)
        key = KeyAtOrBefore(s, key - 1);
    // A seek is needed with no known position, when going backwards, or when the key frame lies
    // past where the decoder stands. Otherwise decoding continues forward. For example, next = 10
    // and lPos = 12 with key 8 decode 10 and 11 and show 12. lPos = 40 with key 30 seeks to 30.
    if (g->next < 0 || lPos < g->next || key > g->next)
        SeekToFrame(g, key);
    LONG pos = 0;
    while (DecodeNext(g, pos)) {
        // Earlier pictures are thrown away. The first at or past lPos is shown. shown records the
        // frame it maps to, which may be later than lPos when no picture maps to lPos.
        if (pos < lPos) {
            av_frame_unref(g->frame);
            continue;
        }
        const bool ok = ToDib(g);
        av_frame_unref(g->frame);
        g->shown = ok ? pos : -1;
        return ok ? g->dib.data() : nullptr;
    }
    // The stream ended before the frame appeared, so the next request seeks.
    g->next = -1;
    g->shown = -1;
    return nullptr;
}

// Closes the raw descriptor, frees the decoding state and drops the stream reference, which may
// release the stream and then its file.
HRESULT AVIStreamGetFrameClose(PGETFRAME g) {
    if (!g)
        return AVIERR_BADHANDLE;
    if (g->rawFd >= 0)
        ::close(g->rawFd);
    sws_freeContext(g->sws);
    av_frame_free(&g->frame);
    av_packet_free(&g->pkt);
    avcodec_free_context(&g->dec);
    AVIStreamRelease(g->stream);
    delete g;
    return AVIERR_OK;
}

} // namespace vfw
