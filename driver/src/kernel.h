// The driver sees the machine only through the kernel side of platform/nt.
#pragma once

#include "nt/kernel.h"

namespace vidordrv {
using namespace nt;
} // namespace vidordrv
