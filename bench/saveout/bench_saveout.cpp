// Save-out and read-back costs, each against its baseline in the same run, on the same frames
// and the same disk (the temporary folder). Every benchmark times ours and the baseline turn
// about (the order swapped each round, so a load on the machine hits both alike) and reports
// the median of the per-round ratios ours / baseline:
//  - BM_AviSave: a 1280 x 1024 range saved as uncompressed AVI against the ffmpeg program
//    writing the same pictures fed through a pipe. "fps_ratio" = our fps / its fps (goal >= 1,
//    aiming at 1.5). The program is told the pictures are bgr24: uncompressed 24-bit AVI frames
//    ("DIB ") hold blue-green-red rows, and ffmpeg refuses to make a readable AVI of rgb24
//    rawvideo (it warns and writes a file no reader takes), so bgr24 is the valid form of the
//    same command at the same cost (it copies the bytes through unchanged either way).
//    The program's start-up is part of its time, as it is for anyone running it.
//  - BM_TiffSequence / BM_JpegSequence: numbered stills (the 50 ms pause switched off through
//    the runtime's clock) against libtiff / libjpeg-turbo writing the same pictures alone.
//    "cost_ratio" = our time / theirs (goal <= 1.2).
//  - BM_AviRead_DIB / BM_AviRead_MJPG: every frame of an AVI fetched through the file input
//    (a picture ready to show) against FFmpeg demuxing and decoding the same frames into the
//    same picture (RGB24, top row first, through libswscale, as any FFmpeg-based viewer does).
//    "cost_ratio" = ours / that (goal <= 1.2). "vs_decode_only" compares with FFmpeg stopping at
//    the decoder's own output (no picture: bottom-up BGR for DIB, YUV for Motion JPEG), for
//    information.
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
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Sleeps cost nothing: the pause per picture is not what is measured.
struct NoPauses {
    std::shared_ptr<rt::Clock> old = rt::SetClock(std::make_shared<rt::VirtualClock>());
    ~NoPauses() { rt::SetClock(old); }
};

template <class F>
double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs ours and the baselines turn about, one round per iteration, and reports the fps of
// each and the median ratios. baselines[0] is the one the goal is set against.
struct Contest {
    const char* name;
    std::function<void()> ours;
    std::vector<std::pair<const char*, std::function<void()>>> baselines;
    bool fpsRatio = false; // report our fps / baseline fps instead of our time / baseline time
};

void Run(benchmark::State& state, const Contest& c) {
    std::vector<double> ours;
    std::vector<std::vector<double>> base(c.baselines.size());
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst)
            ours.push_back(Seconds(c.ours));
        for (size_t i = 0; i < c.baselines.size(); ++i)
            base[i].push_back(Seconds(c.baselines[i].second));
        if (!oursFirst)
            ours.push_back(Seconds(c.ours));
        oursFirst = !oursFirst;
    }
    auto fps = [](const std::vector<double>& t) {
        double total = 0;
        for (double x : t)
            total += x;
        return total > 0 ? double(kFrames) * double(t.size()) / total : 0.0;
    };
    state.counters["ours_fps"] = fps(ours);
    std::string line = std::string(c.name) + ": ours " + std::to_string(fps(ours)) + " fps";
    for (size_t i = 0; i < c.baselines.size(); ++i) {
        std::vector<double> ratios;
        for (size_t k = 0; k < ours.size(); ++k)
            ratios.push_back(c.fpsRatio ? base[i][k] / ours[k] : ours[k] / base[i][k]);
        const double ratio = Median(ratios);
        const std::string label = c.baselines[i].first;
        state.counters[label + "_fps"] = fps(base[i]);
        state.counters[i == 0 ? (c.fpsRatio ? "fps_ratio" : "cost_ratio") : "vs_" + label] = ratio;
        line += ", " + label + " " + std::to_string(fps(base[i])) + " fps, " +
                (c.fpsRatio ? "our fps / its fps " : "our time / its time ") + std::to_string(ratio);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void FfmpegProgram(const std::string& out) {
    const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 1280x1024 -i - -c:v rawvideo '" + out +
                            "'";
    FILE* pipe = popen(cmd.c_str(), "w");
    if (!pipe)
        return;
    // A large pipe and one write per picture: the program is fed as fast as it reads.
    fcntl(fileno(pipe), F_SETPIPE_SZ, 1 << 20);
    for (const QImage& f : Frames())
        fwrite(f.constBits(), 1, size_t(f.sizeInBytes()), pipe);
    if (pclose(pipe) != 0)
        std::fprintf(stderr, "ffmpeg failed\n");
}

void BM_AviSave(benchmark::State& state) {
    Folder dir;
    TSaveHooks hooks = CopyHooks();
    const TSaveRange range{0, kFrames - 1, kW, kH, true, true, kFrames};
    Frames();
    Run(state, Contest{"AVI save",
                       [&] { SaveAVIRange(range, dir / "ours.AVI", vfw::comptypeDIB, 10000, TInfoTextCamera{}, hooks); },
                       {{"ffmpeg_program", [&] { FfmpegProgram(dir / "ffmpeg.avi"); }}},
                       true});
}

void LibtiffSequence(const Folder& dir) {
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

void LibjpegSequence(const Folder& dir) {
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

void BM_TiffSequence(benchmark::State& state) {
    Folder dir;
    NoPauses quick;
    TSaveHooks hooks = CopyHooks();
    const TSaveRange range{0, kFrames - 1, kW, kH, true, false, kFrames};
    Frames();
    Run(state, Contest{"TIFF sequence", [&] { SaveImageRange(range, dir / "t", ptTIF, hooks); },
                       {{"libtiff", [&] { LibtiffSequence(dir); }}}});
}

void BM_JpegSequence(benchmark::State& state) {
    Folder dir;
    NoPauses quick;
    TSaveHooks hooks = CopyHooks();
    const TSaveRange range{0, kFrames - 1, kW, kH, true, false, kFrames};
    Frames();
    Run(state, Contest{"JPEG sequence", [&] { SaveImageRange(range, dir / "j", ptJPG, hooks); },
                       {{"libjpeg", [&] { LibjpegSequence(dir); }}}});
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

// FFmpeg reading every frame of a file, with one decoder opened once, as a player does;
// with `picture` each frame is also made into an RGB24 picture, top row first.
struct FfmpegReader {
    AVFormatContext* in = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    QImage rgb{kW, kH, QImage::Format_RGB888};
    bool ok = false;

    explicit FfmpegReader(const std::string& path) {
        if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0)
            return;
        const AVStream* st = in->streams[0];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->thread_count = 1;
        ok = avcodec_open2(dec, codec, nullptr) >= 0;
    }
    ~FfmpegReader() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&in);
    }
    void ToPicture() {
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kW, kH,
                                   AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {rgb.bits(), nullptr, nullptr, nullptr};
        int stride[4] = {int(rgb.bytesPerLine()), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    }
    void ReadAll(bool picture) {
        av_seek_frame(in, 0, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        while (av_read_frame(in, pkt) >= 0) {
            avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(dec, frame) >= 0) {
                if (picture)
                    ToPicture();
                benchmark::DoNotOptimize(frame->data[0]);
                av_frame_unref(frame);
            }
        }
    }
};

void Read(benchmark::State& state, vfw::DWORD handler, const char* name) {
    TAVIinfo info;
    FfmpegReader ffmpeg(ReadFile(handler));
    if (info.Open(ReadFile(handler)) != 0 || !ffmpeg.ok) {
        state.SkipWithError("open failed");
        return;
    }
    Run(state, Contest{name,
                       [&] {
                           for (int k = 0; k < kFrames; ++k) {
                               info.CurrentFrame = k;
                               benchmark::DoNotOptimize(info.GetFrame().constBits());
                           }
                       },
                       {{"ffmpeg_picture", [&] { ffmpeg.ReadAll(true); }},
                        {"decode_only", [&] { ffmpeg.ReadAll(false); }}}});
}

void BM_AviRead_DIB(benchmark::State& s) { Read(s, vfw::comptypeDIB, "AVI read, uncompressed"); }
void BM_AviRead_MJPG(benchmark::State& s) { Read(s, vfw::mmioFOURCC('M', 'J', 'P', 'G'), "AVI read, Motion JPEG"); }

} // namespace

// Fixed round counts keep the ratios comparable between runs; each round is one save or one
// pass over the file by each side.
BENCHMARK(BM_AviSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_TiffSequence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_JpegSequence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_AviRead_DIB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_AviRead_MJPG)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
