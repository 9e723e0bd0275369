// kavik-install: writes the installation defaults of KavikLink's settings.
#include "install_defaults.h"

#include <registry/registry.h>

#include <cstdio>
#include <cstring>

// Any argument other than --first-run prints the usage and writes nothing, exiting with 0 for
// --help and with 2 otherwise.
int main(int argc, char** argv) {
    bool firstRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--first-run") == 0) {
            firstRun = true;
        } else {
            std::fprintf(
                stderr,
                "usage: kavik-install [--first-run]\n"
                "  Writes the default settings of KavikLink into the registry.\n"
                "  --first-run  only the settings that do not exist yet\n"
                "  The sensor format files are copied into the data folder when missing.\n");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    // The steps run in order and the first non-zero result becomes the exit code: the settings
    // first, then the service and machine keys, then the format files, copied from
    // KAVIK_FORMAT_DIR into the registry library's AppDir.
    const int rc = kavik_install::Install(firstRun, kavik_install::DefaultFolders());
    if (rc != 0) return rc;
    if (const int m = kavik_install::InstallMachine(firstRun); m != 0) return m;
    return kavik_install::InstallFormatFiles(KAVIK_FORMAT_DIR, reg::AppDir());
}
