/*
 * Runs kavik-sim's command on the program's arguments and prints its output and errors, exiting
 * with its code.
 */
#include "sim_command.h"

#include <cstdio>

int main(int argc, char** argv) {
    // argv[0] is dropped, so args[0] is the verb.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    const int rc = RunSimCommand(args, out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return rc;
}
