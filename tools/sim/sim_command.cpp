/*
 * Carries out kavik-sim's verbs as a function that only fills strings and returns an exit code, so
 * a test can call it directly. trigger and status are sent as text commands to the machine's
 * control socket, and its answer is passed back; an answer starting "error: " becomes an error.
 * off works only while nothing answers on that socket, and then deletes the machine's memory file.
 * A status with no answer is not an error: it reports whether the memory file still exists.
 * Anything else gets the usage text and code 2.
 */
#include "sim_command.h"

#include "hardware/control_socket.h"
#include "nt/boot.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: kavik-sim trigger [board]   pulse the trigger input (of one board, 0-based)\n"
    "       kavik-sim status            what the running machine has\n"
    "       kavik-sim off               switch the machine off: its memory, and any recording\n"
    "                                   in it, is gone (only while no program runs it)\n";

} // namespace

int RunSimCommand(const std::vector<std::string>& args, std::string& out, std::string& err) {
    const std::string socket = nt::MachineControlSocket();
    const std::string verb = args.empty() ? "" : args[0];
    std::string answer;
    // trigger takes at most one board argument and status takes none, so "trigger 0 1" or "status
    // x" falls through to the usage text.
    if ((verb == "trigger" && args.size() <= 2) || (verb == "status" && args.size() == 1)) {
        std::string command = verb + (args.size() == 2 ? " " + args[1] : "");
        // On failure, answer holds the reason, which the message quotes; with no socket file it
        // reads "No such file or directory".
        if (!hardware::SendMachineCommand(socket, command, answer)) {
            if (verb == "status") {
                const std::string ram = nt::MachineMemoryFile(nt::MachineDescriptionFromRegistry());
                out = "no machine is running (nothing answers at " + socket + ")\n" +
                      (access(ram.c_str(), F_OK) == 0
                           ? "its memory is kept in " + ram + "\n"
                           : "it is switched off (no memory file " + ram + ")\n");
                return 0;
            }
            err = "kavik-sim: no running machine answers at " + socket + " (" + answer +
                  "); start KavikLink first\n";
            return 1;
        }
        // Example: "error: no board 3 (the machine has 1)\n" loses its 7-character prefix and
        // becomes "kavik-sim: no board 3 (the machine has 1)\n".
        if (answer.rfind("error: ", 0) == 0) {
            err = "kavik-sim: " + answer.substr(7);
            return 1;
        }
        out = answer;
        return 0;
    }
    if (verb == "off" && args.size() == 1) {
        // A status probe tells whether a machine is running: any answer at all, even an error one,
        // means the memory is in use and must not be deleted.
        if (hardware::SendMachineCommand(socket, "status", answer)) {
            err = "kavik-sim: the machine is running in a program; close it before switching off\n";
            return 1;
        }
        const std::string ram = nt::MachineMemoryFile(nt::MachineDescriptionFromRegistry());
        if (unlink(ram.c_str()) != 0) {
            // A memory file that is already gone counts as success, so a repeated off still exits
            // 0.
            if (errno == ENOENT) {
                out = "the machine is already off\n";
                return 0;
            }
            err = "kavik-sim: cannot remove " + ram + ": " + std::strerror(errno) + "\n";
            return 1;
        }
        out = "switched off: " + ram + " removed\n";
        return 0;
    }
    err = kUsage;
    return 2;
}
