// The machine's outside wiring: a local socket on which a command line of text reaches the
// running machine, as a trigger wire or a look at the front panel would. One command per
// connection; the machine answers with lines of text and closes.
//   "trigger"        pulse the machine-wide trigger line (general input 0 of every board wired
//                    to it)
//   "trigger <n>"    pulse general input 0 of board n (0-based)
//   "status"         the boards, their heads, and where the RAM lives
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace hardware {

class Machine;

class ControlSocket {
public:
    // Listens at path unless another live machine already answers there (then logs and stays
    // idle). A stale socket file is replaced.
    ControlSocket(Machine& machine, const std::string& path);
    ~ControlSocket(); // stops listening and removes the socket file it made
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    bool Listening() const { return fd_ >= 0; }
    // The machine's answer to one command line.
    static std::string Answer(Machine& machine, const std::string& command);

private:
    void Serve();

    Machine& machine_;
    std::string path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Client side: sends one command and returns the answer. On failure returns false with the
// reason in `answer`.
bool SendMachineCommand(const std::string& path, const std::string& command, std::string& answer);

} // namespace hardware
