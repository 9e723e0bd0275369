// The user-mode side of the platform as the capture library sees it: devices opened by name,
// device-control requests, named events, handles. Requests reach the driver loaded in the
// running nt::Kernel; the first CreateFileA of a driver's device in a process with no kernel
// boots the machine described in the registry (real time) and loads that driver.
#pragma once

#include "nt/types.h"

namespace nt {

using DWORD = uint32_t;
using BOOL = int;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPCSTR = const char*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// "\\.\NAME" opens the device that the link "\DosDevices\NAME" names. Returns
// INVALID_HANDLE_VALUE on failure (GetLastError: ERROR_FILE_NOT_FOUND no such device,
// ERROR_ACCESS_DENIED exclusive device already open, ERROR_GEN_FAILURE the driver refused).
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Buffered device control: the input is copied into a system buffer of max(in, out) bytes,
// the driver's returned byte count (IoStatus.Information, at most outLen) is copied back.
// FALSE when the driver completes with an error status (GetLastError maps it) or the handle is
// not an open device.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE handle);

// Named events live under "\BaseNamedObjects\" (the driver's IoCreateSynchronizationEvent of
// "\BaseNamedObjects\X" and OpenEventA of "X" reach the same event).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits on an event; in virtual time the owner thread advances the clock while it waits.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

DWORD GetLastError();
void SetLastError(DWORD error);

} // namespace nt
