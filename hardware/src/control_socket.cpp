/*
 * Serves a local stream socket through which an outside program can fire the trigger input or ask
 * for the machine's status, and provides the client side that sends one such command. The
 * constructor binds and listens unless another live machine already answers at the path, then
 * starts a thread running Serve. Serve accepts one connection at a time, reads a single line,
 * writes back what Answer returns and closes the connection. The destructor wakes that thread
 * through a self-pipe, joins it and removes the socket file. Answer does not fire the trigger
 * itself; it queues the pulse on the machine's scheduler.
 */
#include "hardware/control_socket.h"

#include "hardware/kavik_head.h"
#include "hardware/machine.h"
#include "hardware/physical_memory.h"
#include "hardware/scheduler.h"
#include "hardware/vidor_board.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hardware {
namespace {

// Long enough for a board that samples its inputs once per frame at the slowest rate (60/s).
constexpr int64_t kPulseUs = 50000;
// Longest command line accepted; ReadLine stops at this many bytes and the rest is never read,
// because the connection is closed after one answer.
constexpr size_t kMaxCommand = 256;

// Returns false for an empty path or one too long to fit with its terminating zero; the memset
// supplies that zero.
bool Address(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

// Sends until everything is out. MSG_NOSIGNAL turns a peer that hung up into an error return
// instead of a SIGPIPE; EINTR is retried, and any other failure or zero-length send abandons the
// rest silently.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Reads one line (or what arrives within a second), at most kMaxCommand bytes.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    // Polls before each single-byte read, so a client that goes quiet ends the line after one
    // second with whatever had arrived.
    while (line.size() < kMaxCommand && ::poll(&p, 1, 1000) > 0) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    // Drops a trailing carriage return so CRLF-terminated commands match the verbs.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

ControlSocket::ControlSocket(Machine& machine, const std::string& path)
    : machine_(machine), path_(path) {
    sockaddr_un a;
    if (!Address(path, a)) {
        machine_.Log().Info("no outside control: socket path unusable: " + path);
        return;
    }
    // Somebody answering there is another running machine: leave it its socket.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A successful connect means a listener exists. A stale socket file left by a machine that is
    // gone refuses the connection and is unlinked below.
    if (probe >= 0) {
        bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(probe);
        if (live) {
            machine_.Log().Info("no outside control: another machine answers at " + path);
            return;
        }
    }
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any failure here leaves fd_ at -1, which makes the destructor do nothing.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        machine_.Log().Info("no outside control at " + path + ": " + std::strerror(errno));
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    machine_.Log().Info("outside control at " + path);
    thread_ = std::thread([this] { Serve(); });
}

ControlSocket::~ControlSocket() {
    // fd_ below zero means no thread was started and nothing was bound.
    if (fd_ < 0) return;
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    // The byte written to the pipe makes Serve's poll return with the wake end readable, so the
    // join cannot hang.
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
}

void ControlSocket::Serve() {
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked before the listening socket, so shutdown takes priority even
        // when a client is waiting.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Clients are served one after another on this thread; a client that sends nothing holds
        // it for a second.
        WriteAll(client, Answer(machine_, ReadLine(client)));
        ::close(client);
    }
}

std::string ControlSocket::Answer(Machine& machine, const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "trigger") {
        int board = -1;
        std::string arg;
        if (in >> arg) {
            char* end = nullptr;
            // The end check rejects trailing text such as "1x". Example: "trigger 2" on a
            // two-board machine answers "error: no board 2 (the machine has 2)".
            long n = std::strtol(arg.c_str(), &end, 10);
            if (*end || n < 0 || size_t(n) >= machine.BoardCount())
                return "error: no board " + arg + " (the machine has " +
                       std::to_string(machine.BoardCount()) + ")\n";
            // Without an argument board stays -1, and FireTrigger then pulses every board whose
            // general-input wiring is 0.
            board = int(n);
        }
        // On the machine's own time line, as a wire would change at that moment.
        machine.Clock().At(machine.Clock().NowUs(),
                           [&machine, board] { machine.FireTrigger(kPulseUs, board); });
        // The pulse is only queued at the clock's current time and runs on whatever thread drives
        // that clock, so this answer may go out before the input changes.
        return board < 0 ? "trigger fired\n" : "trigger fired on board " + std::to_string(board) + "\n";
    }
    if (verb == "status") {
        std::ostringstream out;
        PhysicalMemory& m = machine.Memory();
        // The shift truncates to whole MiB.
        out << "machine: " << machine.BoardCount() << " board(s), " << (m.TotalBytes() >> 20)
            << " MiB of RAM";
        if (m.BackingFile().empty())
            out << " (private)\n";
        else
            out << " in " << m.BackingFile()
                << (m.Kept() ? " (kept from an earlier boot)\n" : " (powered on at this boot)\n");
        for (size_t i = 0; i < machine.BoardCount(); ++i) {
            VidorBoard& b = machine.Board(i);
            out << "board " << i << ": type " << b.Config().type;
            if (KavikHead* h = machine.Head(i))
                out << ", head " << h->SerialNumberText() << " at frame " << h->FrameCount();
            out << "\n";
        }
        return out.str();
    }
    return "error: unknown command \"" + command + "\" (trigger [board], status)\n";
}

// Returns false only when the path is unusable or the connection fails, with the reason in answer.
// Otherwise answer holds what the server sent until it closed, or until five seconds pass with
// nothing arriving. Shutting down the write side marks the end of the command.
bool SendMachineCommand(const std::string& path, const std::string& command, std::string& answer) {
    sockaddr_un a;
    if (!Address(path, a)) {
        answer = "socket path unusable: " + path;
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        answer = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    WriteAll(fd, command + "\n");
    ::shutdown(fd, SHUT_WR);
    answer.clear();
    char buf[512];
    ssize_t n;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, size_t(n));
    ::close(fd);
    return true;
}

} // namespace hardware
