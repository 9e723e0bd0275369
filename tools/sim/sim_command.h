// kavik-sim's commands, for the program and its test.
#pragma once

#include <string>
#include <vector>

// Runs `kavik-sim <args>`: returns the exit code, with what to print on standard output and
// standard error.
int RunSimCommand(const std::vector<std::string>& args, std::string& out, std::string& err);
