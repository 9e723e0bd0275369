// VIDORDRV's entry routine. Linking kavik_vidordrv registers it with the kernel stand-in under
// the service name "VIDORDRV"; nt::Kernel::LoadDriver("VIDORDRV") then loads it.
#pragma once

#include "nt/kernel.h"

namespace vidordrv {

nt::NTSTATUS DriverEntry(nt::PDRIVER_OBJECT driverObject, nt::PUNICODE_STRING registryPath);

} // namespace vidordrv
