// The raw copy of the whole board memory (1280 x 1024 buffers of the simulated board, one
// library call per buffer, messages let run after each) against a plain sequential write and
// read of the same number of bytes in 8 MiB blocks, in the same folder, interleaved in one run.
// The plain write is synced at its end as the copy is, so both are measured to the disk.
// Counters: MB/s of each and "ratio" = copy throughput / plain throughput (goal >= 0.9).
// KAVIK_BENCH_DIR chooses the folder (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RawCopy.h"
#include "fgrabwrapper.h"
#include "hardware/machine.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"
#include "registry/registry.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kBlock = 8u << 20;

double Seconds(const std::function<bool()>& run, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool PlainWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += kBlock) {
        const size_t n = std::min(kBlock, bytes.size() - at);
        ok = ::write(fd, bytes.data() + at, n) == ssize_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool PlainRead(const std::string& path, std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += kBlock) {
        const size_t n = std::min(kBlock, bytes.size() - at);
        ok = ::read(fd, bytes.data() + at, n) == ssize_t(n);
    }
    return ::close(fd) == 0 && ok;
}

// The simulated board in real time with one camera at 1280 x 1024, its buffers snapped.
struct Board {
    fs::path dir;
    std::unique_ptr<nt::Kernel> kernel;
    std::unique_ptr<TKavikII> cam;

    bool Start() {
        const char* base = std::getenv("KAVIK_BENCH_DIR");
        dir = fs::path(base ? base : fs::temp_directory_path().string()) /
              ("kavik-raw-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        reg::UseRegistryFile((dir / "registry.reg").string());
        std::ofstream(dir / "ColKavikSlave.fmt")
            << "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa RGGB\n";
        kernel = std::make_unique<nt::Kernel>(
            hardware::MachineDescription::Default(hardware::ClockMode::RealTime));
        kernel->LoadDriver("VIDORDRV");
        cam = std::make_unique<TKavikII>();
        cam->FormatDir = dir.string() + "/";
        if (cam->Open() != 0) return false;
        cam->ImageWidth = vdr_imageXdim();
        cam->ImageHeight = vdr_imageYdim();
        cam->TotalBuffers = vdr_imageZdim();
        TMemSegment s;
        s.StartBuffer = 1;
        s.EndBuffer = cam->TotalBuffers;
        cam->Segments = {s};
        for (int b = 1; b <= cam->TotalBuffers; ++b)
            vdr_goSnap(cam->UnitMask(), b);
        return cam->TotalBuffers > 0;
    }
    size_t Bytes() const { return size_t(cam->TotalBuffers) * cam->ImageWidth * cam->ImageHeight; }
    ~Board() {
        cam.reset();
        vdr_Vidorclose();
        if (kernel) kernel->UnloadDriver("VIDORDRV");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void Report(benchmark::State& state, size_t bytes, double copy, double plain, const char* what) {
    const double n = double(state.iterations()) * double(bytes) / 1e6;
    state.counters[std::string(what) + " MB/s"] = copy > 0 ? n / copy : 0;
    state.counters["plain MB/s"] = plain > 0 ? n / plain : 0;
    state.counters["ratio"] = copy > 0 ? plain / copy : 0;
    state.counters["buffers"] = 0;
}

// One board for the whole run: the machine boots once per process.
Board* TheBoard() {
    static Board* board = [] {
        auto* b = new Board;
        if (!b->Start()) {
            delete b;
            return static_cast<Board*>(nullptr);
        }
        return b;
    }();
    return board;
}

void BM_RawSaveVsPlainWrite(benchmark::State& state) {
    if (!TheBoard()) return state.SkipWithError("the simulated board did not open");
    Board& board = *TheBoard();
    const std::string bin = (board.dir / "copy.BIN").string(), plain = (board.dir / "plain.dat").string();
    std::vector<uint8_t> bytes(board.Bytes(), 0x5A);
    double copy = 0, direct = 0;
    bool ok = true;
    int64_t round = 0;
    auto runPlain = [&] {
        direct += Seconds([&] { return PlainWrite(plain, bytes); }, ok);
        fs::remove(plain);
    };
    auto runCopy = [&] {
        copy += Seconds(
            [&] {
                std::string error;
                return SaveRawCopy(*board.cam, 1, bin, TRawSaveHooks{}, error) ==
                       TRawSaveResult::Complete;
            },
            ok);
        fs::remove(bin);
        fs::remove(RawHeaderPath(bin));
    };
    // Alternating the order cancels the drift of a shared disk.
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            runPlain();
            runCopy();
        } else {
            runCopy();
            runPlain();
        }
    }
    if (!ok) return state.SkipWithError("a write failed");
    Report(state, bytes.size(), copy, direct, "save");
    state.counters["buffers"] = board.cam->TotalBuffers;
}
BENCHMARK(BM_RawSaveVsPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_RawLoadVsPlainRead(benchmark::State& state) {
    if (!TheBoard()) return state.SkipWithError("the simulated board did not open");
    Board& board = *TheBoard();
    const std::string bin = (board.dir / "copy.BIN").string();
    std::string error;
    if (SaveRawCopy(*board.cam, 1, bin, TRawSaveHooks{}, error) != TRawSaveResult::Complete)
        return state.SkipWithError(error.c_str());
    // The same number of bytes read from the copy itself: same file, same disk, same cache.
    std::vector<uint8_t> bytes(board.Bytes());
    double copy = 0, direct = 0;
    bool ok = true;
    int64_t round = 0;
    for (auto _ : state) {
        const bool plainFirst = round++ % 2 == 0;
        if (plainFirst) direct += Seconds([&] { return PlainRead(bin, bytes); }, ok);
        copy += Seconds([&] { return LoadRawCopy(*board.cam, bin, nullptr, error); }, ok);
        if (!plainFirst) direct += Seconds([&] { return PlainRead(bin, bytes); }, ok);
    }
    if (!ok) return state.SkipWithError("a read failed");
    Report(state, bytes.size(), copy, direct, "load");
    state.counters["buffers"] = board.cam->TotalBuffers;
}
BENCHMARK(BM_RawLoadVsPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

} // namespace
