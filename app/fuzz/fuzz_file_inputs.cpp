// File inputs from hostile files: any bytes as an AVI or as the pictures of a numbered
// sequence, raw or as damage done to a valid file (truncated, lying headers and indexes),
// must open or fail cleanly and step through their frames without faults.
#include "AVIClass.h"
#include "AVItools.h"
#include "ImageFiles.h"

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Made once by LLVMFuzzerInitialize with mkdtemp. Each input's files are written here under fixed
// names and removed before the call returns, and the whole folder is removed at exit.
std::string g_dir;
// The order is relied on: indexes 0 and 1 are the DIB and Motion JPEG AVIs used by modes 1 and 2
// as g_seeds[mode - 1], and 2, 3, 4 are TIF, JPG and BMP, picked as g_seeds[2 + kind].
std::vector<std::string> g_seeds; // valid files: DIB AVI, MJPG AVI, TIF, JPG, BMP

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncating replaces any earlier file of the same name, so a shorter input never keeps the
    // tail of a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// n only shifts the red channel, so the frames of a seed AVI differ and the codec has real changes
// to store.
QImage Picture(int w, int h, int n) {
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 16 + n, y * 16, (x ^ y) * 8));
    return image;
}

// Builds a four-frame, 16 x 12, 25 fps AVI through a compressed stream with the given handler and
// returns its bytes. Any failure aborts, because the damage modes have no valid start without the
// seed. Both calls write seed.avi; the bytes are read before the next call overwrites it.
std::string SeedAvi(vfw::DWORD handler) {
    using namespace vfw;
    const std::string path = g_dir + "/seed.avi";
    PAVIFILE file = nullptr;
    PAVISTREAM plain = nullptr, compressed = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK)
        std::abort();
    AVISTREAMINFOA si{};
    si.fccType = streamtypeVIDEO;
    si.fccHandler = handler;
    si.dwScale = 1;
    si.dwRate = 25;
    si.rcFrame = RECT{0, 0, 16, 12};
    AVICOMPRESSOPTIONS opts{};
    opts.fccHandler = handler;
    opts.dwQuality = 5000;
    if (AVIFileCreateStreamA(file, &plain, &si) != AVIERR_OK ||
        AVIMakeCompressedStream(&compressed, plain, &opts, nullptr) != AVIERR_OK)
        std::abort();
    for (int k = 0; k < 4; ++k)
        WriteAVIFrame(compressed, Picture(16, 12, k), k);
    AVIStreamRelease(compressed);
    AVIStreamRelease(plain);
    AVIFileRelease(file);
    return ReadAll(path);
}

// Damage to a valid file: each 4-byte group sets, flips or cuts at an offset.
std::string Damage(std::string file, const uint8_t* data, size_t size) {
    // Groups are read whole, so up to 3 trailing bytes are ignored. The loop stops once a cut
    // empties the file, which also keeps the modulo below from dividing by zero.
    for (size_t i = 0; i + 4 <= size && !file.empty(); i += 4) {
        // The offset is two bytes, low byte first, taken modulo the current size: bytes 10 01 on a
        // 1000-byte file give 0x0110 = 272. Positions past 65535 are never reached.
        const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % file.size();
        const uint8_t op = data[i + 2], value = data[i + 3];
        // The op byte splits as follows: 0-159 set the byte to value, 160-249 XOR it with value,
        // and 250-255 cut the file at that offset.
        if (op < 160)
            file[at] = char(value);
        else if (op < 250)
            file[at] = char(file[at] ^ value);
        else
            file.resize(at);
    }
    return file;
}

void StepThrough(TAVIinfo& info) {
    // An empty or inverted range reads no frame.
    if (info.LastFrame < info.FirstFrame)
        return;
    // Summed in 64 bits, so two large frame numbers cannot overflow before halving.
    const int32_t mid = int32_t((int64_t(info.FirstFrame) + info.LastFrame) / 2);
    // Visits both edges and the middle, then the frame after the first (past the end when there is
    // only one frame), a step back to the first, and a frame 5 beyond the last. This exercises
    // seeking backwards and reading out of range.
    for (int32_t n : {info.FirstFrame, info.LastFrame, mid, info.FirstFrame + 1, info.FirstFrame, info.LastFrame + 5}) {
        info.CurrentFrame = n;
        info.GetFrame();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/fuzz_file_inputs_XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    g_dir = tmpl;
    // The push order here and below fixes the indexes that g_seeds is read by.
    g_seeds.push_back(SeedAvi(vfw::comptypeDIB));
    g_seeds.push_back(SeedAvi(vfw::mmioFOURCC('M', 'J', 'P', 'G')));
    const QImage p = Picture(16, 12, 1);
    SaveTIFF(p, g_dir + "/seed.TIF");
    SaveJPEG(p, g_dir + "/seed.JPG");
    SaveBMP(p, g_dir + "/seed.BMP");
    for (const char* ext : {"TIF", "JPG", "BMP"})
        g_seeds.push_back(ReadAll(g_dir + "/seed." + ext));
    // atexit takes a captureless lambda; g_dir being global is what lets it reach the folder.
    std::atexit([] { fs::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses one of ten modes; the remaining bytes are the payload.
    const uint8_t mode = data[0] % 10;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    if (mode < 3) {
        // 0: the bytes are the AVI; 1, 2: damage done to a valid DIB or Motion JPEG AVI.
        const std::string bytes = mode == 0 ? std::string(reinterpret_cast<const char*>(rest), n)
                                            : Damage(g_seeds[mode - 1], rest, n);
        const std::string path = g_dir + "/in.AVI";
        WriteFile(path, bytes);
        TAVIinfo info;
        // Frames are read only when Open returns 0.
        if (info.Open(path) == 0)
            StepThrough(info);
        fs::remove(path);
        return 0;
    }
    // 3..5: raw pictures of a sequence -1, 0, 1; 6..8: damaged valid ones; 9: a single image.
    const int kind = mode == 9 ? 2 : (mode - 3) % 3;
    const char* ext = kind == 0 ? ".TIF" : kind == 1 ? ".JPG" : ".BMP";
    std::vector<std::string> files;
    // The payload splits into three parts, with the last taking the remainder: n = 10 gives 3, 3
    // and 4 bytes.
    const size_t part = n / 3;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* p = rest + part * size_t(i);
        const size_t len = i == 2 ? n - 2 * part : part;
        // In the damage modes all three files start from the same seed picture, but each is
        // damaged by its own slice.
        files.push_back(mode < 6 || mode == 9 ? std::string(reinterpret_cast<const char*>(p), len)
                                              : Damage(g_seeds[size_t(2 + kind)], p, len));
    }
    std::vector<std::string> names;
    // A single still: only the first part is written, and the other two parts are built and then
    // dropped.
    if (mode == 9) {
        names.push_back(g_dir + "/still" + ext);
        WriteFile(names[0], files[0]);
    } else {
        for (int i = 0; i < 3; ++i) {
            // The names are f-1, f0 and f1, so the numbered sequence starts below zero.
            names.push_back(g_dir + "/f" + std::to_string(i - 1) + ext);
            WriteFile(names.back(), files[size_t(i)]);
        }
    }
    TAVIinfo info;
    // Opened through its first file: the still or f-1.
    if (info.Open(names[0]) == 0)
        StepThrough(info);
    for (const std::string& name : names)
        fs::remove(name);
    return 0;
}
