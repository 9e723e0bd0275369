// Start-up and idle memory of KavikLink against a bare Qt main window, run alternately in one
// run. Each start is timed from fork to the ready file the window creates once it is up; the
// resident memory (VmRSS) is read after the window has idled. KavikLink runs offscreen in its
// own data folder, prepared as ./run prepares it (kavik-install and kavik-regsvr --first-run).
// Usage: bench_startup [rounds (3)] [idle seconds (2)]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Load() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one;
}

long RssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// User + system CPU time of a process so far, in ms: start-up work without the waits, which the
// load on a shared machine stretches less than the wall time.
double CpuMs(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

pid_t Start(const char* program, const std::vector<std::string>& args, bool quiet = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The windows' platform chatter would interleave with the table.
        if (quiet && !std::freopen("/dev/null", "w", stderr)) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    return pid;
}

bool Finished(pid_t pid, int* status, int waitMs) {
    for (int i = 0; i <= waitMs; ++i) {
        if (::waitpid(pid, status, WNOHANG) == pid) return true;
        if (i < waitMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int RunTool(const char* tool) {
    int status = 0;
    const pid_t pid = Start(tool, {"--first-run"});
    if (pid < 0 || !Finished(pid, &status, 60000)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Sample {
    double startMs = -1, cpuMs = -1;
    long rssKb = -1;
};

// Starts `program`, waits for its window, lets it idle, reads its memory and ends it.
Sample Measure(const char* program, const fs::path& ready, int idleSeconds) {
    Sample s;
    fs::remove(ready);
    const auto t0 = Clock::now();
    const pid_t pid = Start(program, {}, true);
    if (pid < 0) return s;
    int status = 0;
    bool ended = false;
    while (!fs::exists(ready)) {
        if (Finished(pid, &status, 0)) {
            ended = true;
            break;
        }
        if (Clock::now() - t0 > std::chrono::seconds(60)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!ended && fs::exists(ready)) {
        s.startMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        s.cpuMs = CpuMs(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        s.rssKb = RssKb(pid);
    }
    if (!ended) {
        ::kill(pid, SIGTERM);
        if (!Finished(pid, &status, 10000)) {
            std::fprintf(stderr, "%s did not end on SIGTERM\n", program);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int idle = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const fs::path dir = fs::temp_directory_path() / ("kavik-start-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string home = dir.string() + "/";
    const fs::path ready = dir / "window-up";
    ::setenv("KAVIK_HOME", home.c_str(), 1);
    ::unsetenv("KAVIK_REGISTRY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("KAVIK_READY_FILE", ready.c_str(), 1);
    for (const char* tool : {KAVIK_INSTALL, KAVIK_REGSVR})
        if (const int rc = RunTool(tool); rc != 0) {
            std::fprintf(stderr, "%s --first-run failed (%d)\n", tool, rc);
            return 1;
        }

    std::printf("%-5s %-10s %10s %8s %9s %6s\n", "round", "program", "start ms", "cpu ms",
                "RSS MB", "load");
    std::vector<double> bareMs, kavikMs, bareMb, kavikMb, bareCpu, kavikCpu;
    int status = 0;
    for (int r = 1; r <= rounds; ++r) {
        for (const auto& [name, program] : {std::pair{"bare", BARE_WINDOW}, {"kaviklink", KAVIKLINK}}) {
            const Sample s = Measure(program, ready, idle);
            std::printf("%-5d %-10s %10.0f %8.0f %9.1f %6s\n", r, name, s.startMs, s.cpuMs,
                        s.rssKb / 1024.0, Load().c_str());
            std::fflush(stdout);
            if (s.startMs < 0 || s.rssKb < 0) {
                std::fprintf(stderr, "%s did not bring its window up\n", name);
                status = 1;
                continue;
            }
            const bool bare = std::string(name) == "bare";
            (bare ? bareMs : kavikMs).push_back(s.startMs);
            (bare ? bareMb : kavikMb).push_back(s.rssKb / 1024.0);
            (bare ? bareCpu : kavikCpu).push_back(s.cpuMs);
        }
    }
    if (!bareMs.empty() && !kavikMs.empty()) {
        // Goals: idle memory within 100 MB of the bare window; start-up within 300 ms of it
        // plus the splash's 1500 ms.
        const double dMs = Median(kavikMs) - Median(bareMs), dMb = Median(kavikMb) - Median(bareMb);
        std::printf("median: kaviklink - bare = %+.0f ms start-up (goal <= 1800), %+.0f ms cpu, "
                    "%+.1f MB resident (goal <= 100)\n",
                    dMs, Median(kavikCpu) - Median(bareCpu), dMb);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
