// The live-view pass on the simulated machine in real time: snap into a buffer, ask for the
// captured buffer, render it at full size. Reported as passes per second ("passes").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hardware/machine.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"
#include "registry/registry.h"

namespace {

void BM_LiveViewPass(benchmark::State& state) {
    namespace fs = std::filesystem;
    // The process id in the name keeps two runs at once from sharing a folder; everything written
    // below lives here and is removed at the end.
    const fs::path dir = fs::temp_directory_path() / ("kavik-live-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    reg::UseRegistryFile((dir / "registry.reg").string());
    const std::string format = (dir / "ColKavikSlave.fmt").string();
    // The format file is handed to vdr_Vidoropen as its third argument and describes a 1280 x
    // 1024, 8-bit RGGB frame.
    std::ofstream(format) << "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa RGGB\n";
    {
        // The inner scope ends the kernel before the folder is removed.
        nt::Kernel kernel(hardware::MachineDescription::Default(hardware::ClockMode::RealTime));
        if (kernel.LoadDriver("VIDORDRV") != nt::STATUS_SUCCESS ||
            vdr_Vidoropen(" -IM 4096  -DM 1", "", format.c_str()) != VDR_OK) {
            state.SkipWithError(
                (std::string("the simulated board did not open: ") + vdr_lastErrorText()).c_str());
        } else {
            const int w = vdr_imageXdim(), h = vdr_imageYdim();
            // 24-bit picture: at 1280 x 1024 that is 3,932,160 bytes, and the row stride in dc is
            // w * 3.
            std::vector<uint8_t> picture(size_t(w) * h * 3);
            VdrDeviceContext dc{w, h, w * 3, picture.data()};
            vdr_setImageBrightBalance(1, 180, 141, 95, 180, 180, 180, 1.0);
            for (auto _ : state) {
                vdr_goSnap(1, 1);
                const int n = vdr_capturedBuffer(1);
                // When no captured buffer is reported (n <= 0), buffer 1 is rendered, so every
                // pass still renders.
                vdr_renderStretchDIBits(1, n > 0 ? n : 1, -1, -1, -1, -1, 0, &dc, 0, 0, w, h, 0);
                benchmark::DoNotOptimize(picture.data());
            }
            // kIsRate divides the iteration count by the elapsed time, giving passes per second.
            state.counters["passes"] =
                benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
            vdr_Vidorclose();
        }
        // The driver is unloaded whether or not the board opened.
        kernel.UnloadDriver("VIDORDRV");
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_LiveViewPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
