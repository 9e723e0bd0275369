/*
 * Picks the program's data folder from environment variables. When HOME is also unset or empty, it
 * falls back to a folder under the current directory.
 */
#include "runtime/app_dir.h"

#include <cstdlib>

namespace rt {

namespace {

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

std::string AppDir() {
    std::string dir = EnvOr("KAVIK_HOME");
    if (dir.empty()) {
        std::string base = EnvOr("XDG_DATA_HOME");
        if (base.empty()) {
            std::string home = EnvOr("HOME");
            base = (home.empty() ? std::string(".") : home) + "/.local/share";
        }
        dir = base + "/kaviklink/";
    }
    // Trailing slashes are trimmed so exactly one is appended: "/data//" becomes "/data/".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/";
}

} // namespace rt
