// The program's data folder, shared by the registry file, the format files and the logs.
#pragma once

#include <string>

namespace rt {

// $KAVIK_HOME, else $XDG_DATA_HOME/kaviklink/, else ~/.local/share/kaviklink/; ends in "/".
std::string AppDir();

} // namespace rt
