/*
 * Reads and writes TIFF, JPEG and BMP stills as RGB888 QImages. Readers check the declared size
 * with SaneSize and assign the caller's image only at the very end. Writers convert to RGB888 and
 * write into a ".part" file through AtomicFile. That file is renamed over the target only after
 * every write, flush and close succeeded; otherwise AtomicFile's destructor removes it. libjpeg
 * errors jump back through JpegFail to a setjmp in the calling function, and libtiff messages are
 * silenced once by SilenceTiff.
 */
#include "ImageFiles.h"

#include <vfw/vfw.h>

#include <tiffio.h>

#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Pictures beyond this are refused rather than allocated.
constexpr int64_t kMaxSide = 32768;
// 1 << 26 is 67,108,864 pixels: 8192 x 8192 just passes, while 32768 x 4096 (134,217,728) is
// refused although each side is within kMaxSide.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// The side checks run first, so by the time w * h is computed it is at most 2^30 and cannot
// overflow.
bool SaneSize(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels; }

void Quiet(const char*, const char*, va_list) {}

void SilenceTiff() {
    // A function-local static is initialised once, even with several threads, so the handlers are
    // installed only on the first call.
    static const bool done = [] {
        TIFFSetErrorHandler(Quiet);
        TIFFSetWarningHandler(Quiet);
        return true;
    }();
    (void)done;
}

// BMP fields are little-endian, so the lowest byte goes first.
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

QImage Rgb888(const QImage& image) {
    // An image already in RGB888 is returned as it is, with no conversion.
    return image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
}

// Writes to a temporary name beside the target and renames it at the end, so a failed
// write never leaves a half picture under the real name.
class AtomicFile {
public:
    // The temporary name is the target plus ".part", e.g. "a.tif" becomes "a.tif.part".
    explicit AtomicFile(const std::string& path) : path_(path), temp_(path + ".part") {}
    ~AtomicFile() {
        // Any early return before a successful Commit, including a failed rename, removes the
        // temporary file.
        if (!committed_)
            std::remove(temp_.c_str());
    }
    const std::string& Temp() const { return temp_; }
    bool Commit() {
        committed_ = std::rename(temp_.c_str(), path_.c_str()) == 0;
        return committed_;
    }

private:
    std::string path_, temp_;
    bool committed_ = false;
};

struct JpegError {
    // mgr is the first member, so the cinfo->err pointer that libjpeg hands back can be cast to
    // the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's error_exit must not return; this jumps back to the setjmp of the function that is
// running.
void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegSilent(j_common_ptr, int) {}

} // namespace

// Bytes 0 to 13 are the file header and 14 to 53 the 40-byte info header. Fields not set, such as
// compression, stay 0. The height is written positive, so rows are stored bottom-up, which SaveBMP
// follows. The image size is DibStride times height, and the file size is 54 more.
void BmpHead24(int width, int height, uint8_t out[54]) {
    const uint32_t image = uint32_t(vfw::DibStride(width, 24) * height);
    std::memset(out, 0, 54);
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out + 2, 54 + image);
    PutLe32(out + 10, 54);
    PutLe32(out + 14, 40);
    PutLe32(out + 18, uint32_t(width));
    PutLe32(out + 22, uint32_t(height));
    PutLe16(out + 26, 1);
    PutLe16(out + 28, 24);
    PutLe32(out + 34, image);
    PutLe32(out + 38, 2835); // 72 dots per inch
    PutLe32(out + 42, 2835);
}

bool LoadTIFF(const std::string& path, QImage& image) {
    SilenceTiff();
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    // When a tag is missing, w and h stay 0 and SaneSize rejects the file.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (!SaneSize(w, h))
        return false;
    std::vector<uint32_t> raster(size_t(w) * h);
    // Only the first directory is read; libtiff converts it to packed RGBA with the top row first,
    // and TIFFGetR/G/B take the channels apart.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
        return false;
    QImage out(int(w), int(h), QImage::Format_RGB888);
    if (out.isNull())
        return false;
    for (uint32_t y = 0; y < h; ++y) {
        uchar* dst = out.scanLine(int(y));
        const uint32_t* src = &raster[size_t(y) * w];
        for (uint32_t x = 0; x < w; ++x) {
            dst[3 * x] = uchar(TIFFGetR(src[x]));
            dst[3 * x + 1] = uchar(TIFFGetG(src[x]));
            dst[3 * x + 2] = uchar(TIFFGetB(src[x]));
        }
    }
    // The caller's image is replaced only here, so every failure above leaves it untouched.
    image = out;
    return true;
}

bool LoadJPEG(const std::string& path, QImage& image) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegSilent;
    // Nothing with a destructor lives between setjmp and the reads below.
    QImage* volatile out = nullptr;
    // setjmp returns nonzero when JpegFail jumps back. out is volatile, so the pointer stored
    // after setjmp is still seen here, and while it is null the delete does nothing.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        delete out;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // The size is checked before jpeg_start_decompress and before any pixels are allocated;
    // calling JpegFail directly reaches the same cleanup as a library error.
    if (!SaneSize(cinfo.image_width, cinfo.image_height))
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out = new QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    // The output_components check makes each decoded row match RGB888's three bytes per pixel.
    if (out->isNull() || cinfo.output_components != 3)
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->scanLine(int(cinfo.output_scanline));
        // Each row is decoded straight into the QImage's scanline; output_scanline advances by the
        // rows read.
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    image = *out;
    delete out;
    return true;
}

bool LoadBMP(const std::string& path, QImage& image) {
    QImage loaded;
    // Qt decodes the whole file before the size is checked here.
    if (!loaded.load(QString::fromStdString(path), "BMP") || !SaneSize(loaded.width(), loaded.height()))
        return false;
    image = Rgb888(loaded);
    return !image.isNull();
}

bool SaveTIFF(const QImage& picture, const std::string& path) {
    const QImage image = Rgb888(picture);
    if (image.isNull())
        return false;
    SilenceTiff();
    AtomicFile out(path);
    TIFF* tif = TIFFOpen(out.Temp().c_str(), "w");
    // If the open fails, AtomicFile still cleans up any temporary file as the function returns.
    if (!tif)
        return false;
    const uint32_t w = uint32_t(image.width()), h = uint32_t(image.height());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // With 0, TIFFDefaultStripSize picks libtiff's default number of rows per strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uchar*>(image.constScanLine(int(y))), y, 0) >= 0;
    // The flush runs even after a failed row, and both must succeed.
    ok = TIFFFlush(tif) && ok;
    // The file is closed before Commit, so the renamed file is complete.
    TIFFClose(tif);
    return ok && out.Commit();
}

bool SaveJPEG(const QImage& picture, const std::string& path, int quality) {
    const QImage image = Rgb888(picture);
    if (image.isNull())
        return false;
    AtomicFile out(path);
    FILE* file = std::fopen(out.Temp().c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegSilent;
    // AtomicFile was built before setjmp, so its destructor still removes the temporary file when
    // this path returns.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // in_color_space must be set before jpeg_set_defaults, which bases its choices on it.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar*>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The flush, the stream error flag and the close must all succeed before the rename.
    const bool ok = std::fflush(file) == 0 && !std::ferror(file);
    return std::fclose(file) == 0 && ok && out.Commit();
}

bool SaveBMP(const QImage& picture, const std::string& path) {
    const QImage image = Rgb888(picture);
    if (image.isNull())
        return false;
    const int w = image.width(), h = image.height();
    const size_t stride = size_t(vfw::DibStride(w, 24));
    // Zero-filled, so the pad bytes at the end of each row stay 0.
    std::vector<uint8_t> data(54 + stride * size_t(h), 0);
    BmpHead24(w, h, data.data());
    for (int y = 0; y < h; ++y) {
        const uchar* src = image.constScanLine(y);
        // Picture row y goes to stored row h - 1 - y: with h = 480, the top row lands in the last
        // stored row, 479.
        uint8_t* dst = data.data() + 54 + stride * size_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            // BMP stores blue, green, red, so the outer bytes are swapped.
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    AtomicFile out(path);
    FILE* file = std::fopen(out.Temp().c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size() && std::fflush(file) == 0;
    return std::fclose(file) == 0 && ok && out.Commit();
}
