// Save-out and read-back costs, each against its baseline in the same run on the same frames
// and the same disk (the temporary folder):
//  - AVI save of a 1280 x 1024 range, uncompressed, against `ffmpeg -f rawvideo -pix_fmt rgb24
//    -s 1280x1024 -i - -c:v rawvideo out.avi` fed the same pictures ("fps" of each; the goal is
//    ours >= the program's, aiming at 1.5 x);
//  - TIFF and JPEG sequences (the 50 ms pause switched off through the runtime's clock) against
//    libtiff / libjpeg-turbo writing the same pictures alone (goal: within 1.2 x);
//  - reading AVI frames back through the file input against FFmpeg decoding them (goal:
//    within 1.2 x).
#include "AVIClass.h"
#include "ImageFiles.h"
#include "Pictran.h"
#include "SaveOut.h"

#include <runtime/runtime.h>
#include <runtime/virtual_clock.h>

#include <benchmark/benchmark.h>
#include <tiffio.h>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 1280, kH = 1024, kFrames = 60;

const std::vector<QImage>& Frames() {
    static const std::vector<QImage> frames = [] {
        std::vector<QImage> v;
        for (int n = 0; n < kFrames; ++n) {
            QImage image(kW, kH, QImage::Format_RGB888);
            for (int y = 0; y < kH; ++y) {
                uchar* p = image.scanLine(y);
                for (int x = 0; x < kW; ++x) {
                    p[3 * x] = uchar(x + n);
                    p[3 * x + 1] = uchar(y * 3 + n);
                    p[3 * x + 2] = uchar((x ^ y) + n);
                }
            }
            v.push_back(image);
        }
        return v;
    }();
    return frames;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("kavik-saveout-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& n) const { return (path / n).string(); }
};

std::string Numbered(const char* format, int n) {
    char name[32];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

TSaveHooks CopyHooks() {
    TSaveHooks h;
    h.Render = [](int n, QImage& bitmap) {
        const QImage& f = Frames()[size_t(n)];
        for (int y = 0; y < kH; ++y)
            std::memcpy(bitmap.scanLine(y), f.constScanLine(y), size_t(kW) * 3);
    };
    return h;
}

// Sleeps cost nothing: the Part's pause per picture is not what is measured.
struct NoPauses {
    std::shared_ptr<rt::Clock> old = rt::SetClock(std::make_shared<rt::VirtualClock>());
    ~NoPauses() { rt::SetClock(old); }
};

void Fps(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_AviSave_Ours(benchmark::State& state) {
    Folder dir;
    TSaveHooks hooks = CopyHooks();
    const TSaveRange range{0, kFrames - 1, kW, kH, true, true, kFrames};
    for (auto _ : state)
        SaveAVIRange(range, dir / "ours.AVI", vfw::comptypeDIB, 10000, TInfoTextCamera{}, hooks);
    Fps(state);
}

void BM_AviSave_FfmpegProgram(benchmark::State& state) {
    Folder dir;
    const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1280x1024 -i - -c:v rawvideo '" +
                            (dir / "ffmpeg.avi") + "'";
    for (auto _ : state) {
        FILE* pipe = popen(cmd.c_str(), "w");
        for (const QImage& f : Frames())
            for (int y = 0; y < kH; ++y)
                fwrite(f.constScanLine(y), 1, size_t(kW) * 3, pipe);
        if (pclose(pipe) != 0)
            state.SkipWithError("ffmpeg failed");
    }
    Fps(state);
}

void BM_TiffSequence_Ours(benchmark::State& state) {
    Folder dir;
    NoPauses quick;
    TSaveHooks hooks = CopyHooks();
    const TSaveRange range{0, kFrames - 1, kW, kH, true, false, kFrames};
    for (auto _ : state)
        SaveImageRange(range, dir / "t", ptTIF, hooks);
    Fps(state);
}

void BM_TiffSequence_Libtiff(benchmark::State& state) {
    Folder dir;
    for (auto _ : state) {
        int n = 0;
        for (const QImage& f : Frames()) {
            TIFF* tif = TIFFOpen((dir / Numbered("l%d.TIF", n++)).c_str(), "w");
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
            for (int y = 0; y < kH; ++y)
                TIFFWriteScanline(tif, const_cast<uchar*>(f.constScanLine(y)), uint32_t(y), 0);
            TIFFClose(tif);
        }
    }
    Fps(state);
}

void BM_JpegSequence_Ours(benchmark::State& state) {
    Folder dir;
    NoPauses quick;
    TSaveHooks hooks = CopyHooks();
    const TSaveRange range{0, kFrames - 1, kW, kH, true, false, kFrames};
    for (auto _ : state)
        SaveImageRange(range, dir / "j", ptJPG, hooks);
    Fps(state);
}

void BM_JpegSequence_Libjpeg(benchmark::State& state) {
    Folder dir;
    for (auto _ : state) {
        int n = 0;
        for (const QImage& f : Frames()) {
            FILE* file = fopen((dir / Numbered("l%d.JPG", n++)).c_str(), "wb");
            jpeg_compress_struct cinfo;
            jpeg_error_mgr err;
            cinfo.err = jpeg_std_error(&err);
            jpeg_create_compress(&cinfo);
            jpeg_stdio_dest(&cinfo, file);
            cinfo.image_width = kW;
            cinfo.image_height = kH;
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_RGB;
            jpeg_set_defaults(&cinfo);
            jpeg_set_quality(&cinfo, 90, TRUE);
            jpeg_start_compress(&cinfo, TRUE);
            while (cinfo.next_scanline < cinfo.image_height) {
                JSAMPROW row = const_cast<uchar*>(f.constScanLine(int(cinfo.next_scanline)));
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            fclose(file);
        }
    }
    Fps(state);
}

// One AVI of each kind, written once for the read benchmarks.
const std::string& ReadFile(vfw::DWORD handler) {
    static Folder dir;
    static std::map<vfw::DWORD, std::string> files;
    auto it = files.find(handler);
    if (it != files.end())
        return it->second;
    const std::string path = dir / (vfw::FourCCText(handler) + ".AVI");
    TSaveHooks hooks = CopyHooks();
    SaveAVIRange(TSaveRange{0, kFrames - 1, kW, kH, true, false, kFrames}, path, handler, 9000, TInfoTextCamera{},
                 hooks);
    return files[handler] = path;
}

void ReadOurs(benchmark::State& state, vfw::DWORD handler) {
    TAVIinfo info;
    if (info.Open(ReadFile(handler)) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state)
        for (int k = 0; k < kFrames; ++k) {
            info.CurrentFrame = k;
            benchmark::DoNotOptimize(info.GetFrame().constBits());
        }
    Fps(state);
}

void ReadFfmpeg(benchmark::State& state, vfw::DWORD handler) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, ReadFile(handler).c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(in, nullptr) < 0) {
        state.SkipWithError("open failed");
        return;
    }
    const AVStream* st = in->streams[0];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    dec->thread_count = 1;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        av_seek_frame(in, 0, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        while (av_read_frame(in, pkt) >= 0) {
            avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(dec, frame) >= 0)
                benchmark::DoNotOptimize(frame->data[0]);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    Fps(state);
}

void BM_AviRead_Ours_DIB(benchmark::State& s) { ReadOurs(s, vfw::comptypeDIB); }
void BM_AviRead_Ffmpeg_DIB(benchmark::State& s) { ReadFfmpeg(s, vfw::comptypeDIB); }
void BM_AviRead_Ours_MJPG(benchmark::State& s) { ReadOurs(s, vfw::mmioFOURCC('M', 'J', 'P', 'G')); }
void BM_AviRead_Ffmpeg_MJPG(benchmark::State& s) { ReadFfmpeg(s, vfw::mmioFOURCC('M', 'J', 'P', 'G')); }

} // namespace

BENCHMARK(BM_AviSave_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AviSave_FfmpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TiffSequence_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TiffSequence_Libtiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JpegSequence_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JpegSequence_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AviRead_Ours_DIB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AviRead_Ffmpeg_DIB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AviRead_Ours_MJPG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AviRead_Ffmpeg_MJPG)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
