// Basic Windows NT types shared by the kernel side (kernel.h) and the user side (user.h).
// The simulated PC is a 32-bit machine, so ULONG stays 32 bits even though pointers are 64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nt {

using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using CHAR = char;
using CCHAR = char;
using SHORT = int16_t;
using BOOLEAN = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using PVOID = void*;
using PCVOID = const void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using PLONG = LONG*;
using PBOOLEAN = BOOLEAN*;
using PCHAR = CHAR*;
using PCSTR = const CHAR*;
using PSIZE_T = SIZE_T*;
using PULONG_PTR = ULONG_PTR*;
using NTSTATUS = int32_t;
using ACCESS_MASK = ULONG;

// BOOLEAN is one byte, so these compare as bytes; code testing a BOOLEAN should treat any nonzero
// value as true rather than compare it with TRUE.
constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Both structs overlay the same 8 bytes as QuadPart, LowPart first, so on a little-endian host
// QuadPart 0x100000002 reads as LowPart 2 and HighPart 1; .u gives the same fields under a name.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
// Guards the layout: the two 32-bit halves must pack into QuadPart with no padding.
static_assert(sizeof(LARGE_INTEGER) == 8);

// Same overlay as LARGE_INTEGER, but HighPart is unsigned as well.
union ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    ULONGLONG QuadPart;
};

using DEVICE_TYPE = ULONG;
constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;

// Control codes: (DeviceType << 16) | (Access << 14) | (Function << 2) | Method.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 1;
constexpr ULONG FILE_WRITE_ACCESS = 2;
// Worked case: CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) is 0x220000
// | 0x2000 | 0 = 0x222000; Function must stay below 0x1000 or it runs into the access bits.
constexpr ULONG CTL_CODE(ULONG DeviceType, ULONG Function, ULONG Method, ULONG Access) {
    return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
// These combine STANDARD_RIGHTS_REQUIRED (0xF0000) with SYNCHRONIZE (0x100000) and object-specific
// low bits; SECTION_ALL_ACCESS leaves SYNCHRONIZE out.
constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x001F0003;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001F03FF;
constexpr ACCESS_MASK SECTION_ALL_ACCESS = 0x000F001F;
constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_READ = 0x20019;

} // namespace nt
