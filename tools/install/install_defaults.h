// The values an installation writes under HKEY_LOCAL_MACHINE "SOFTWARE\Tellan\KavikII\".
#pragma once

#include <string>

namespace kavik_install {

// Folders the defaults point at.
struct Folders {
    std::string log;  // dbpath
    std::string save; // SavePath
};

// Per-user folders: the log beside the program's data, recordings in the home folder.
Folders DefaultFolders();

// Writes every setting with its installation default, creating the key and the folders, in one
// registry save. With firstRun, only the values the key lacks are added (a key left incomplete
// is completed; what is there stays). Returns 0, or prints the problem to stderr and returns
// non-zero. Never touches any other key.
int Install(bool firstRun, const Folders& folders);

// Writes the driver's service key (with its frame-memory option) and the simulated machine's
// description, with firstRun only the values they lack. Returns 0 or non-zero after printing
// why.
int InstallMachine(bool firstRun);

// Copies the capture library's sensor format files (*.fmt) from fromDir into appDir, leaving any
// that already exist untouched (an operator may have tuned them). Returns 0 or non-zero after
// printing the problem.
int InstallFormatFiles(const std::string& fromDir, const std::string& appDir);

} // namespace kavik_install
