// Test and fuzz harness: a booted machine with VIDORDRV loaded, and the request helpers the
// capture library uses (category 4 sets P0..P3, category 2 reads, category 3 fetches the last
// result, category 5 writes).
#pragma once

#include "nt/boot.h"
#include "nt/user.h"
#include "vidordrv/layouts.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vidordrv::testing {

// Outcome of one DeviceIoControl call: bytes is what the call reported, and error is GetLastError
// only when ok is false, otherwise 0.
struct Call {
    bool ok;
    uint32_t bytes;
    uint32_t error;
};

class Device {
public:
    Device() = default;
    explicit Device(nt::HANDLE h) : h_(h) {}
    nt::HANDLE handle() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != nt::INVALID_HANDLE_VALUE; }

    // Sends one request code with separate input and output buffers; const_cast is needed only
    // because the API's input pointer is not const.
    Call Raw(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen) {
        // Preset to 0xFFFF so that a call that never writes the count leaves that value in bytes.
        nt::DWORD got = 0xFFFF;
        nt::BOOL ok =
            nt::DeviceIoControl(h_, code, const_cast<void*>(in), inLen, out, outLen, &got, nullptr);
        return {ok != 0, got, ok ? 0u : nt::GetLastError()};
    }

    // Category 4 request carrying P0..P3 as 16 bytes with no output; its outcome is ignored, so
    // Write learns of a failure only through its own answer.
    void SetParams(uint32_t unit, uint32_t p0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
        uint32_t p[4] = {p0, p1, p2, p3};
        Raw(MakeRequestCode(unit, kCatSetParams, 0), p, 16, nullptr, 0);
    }

    // Category 3 fetches the 4-byte result of the unit's last request; it returns 0 if the call
    // writes nothing back.
    int32_t LastResult(uint32_t unit) {
        int32_t r = 0;
        Raw(MakeRequestCode(unit, kCatLastResult, 0), nullptr, 0, &r, 4);
        return r;
    }

    // Category 2: P0..P3 travel as the first 16 bytes of the buffer.
    int32_t Read(uint32_t unit, uint32_t index, uint32_t p0, uint32_t p1, void* out,
                 uint32_t outLen, uint32_t p2 = 0, uint32_t p3 = 0) {
        // At least 16 bytes, because P0..P3 fill the first 16 even when less is read back; with
        // outLen 4 the buffer is 16 bytes long and only 4 are copied out.
        std::vector<uint8_t> buf(std::max<uint32_t>(outLen, 16));
        uint32_t p[4] = {p0, p1, p2, p3};
        std::memcpy(buf.data(), p, 16);
        // The input length is always 16 and the answer overwrites the same buffer, so the caller
        // gets the driver's bytes, not the parameters.
        Raw(MakeRequestCode(unit, kCatReadCall, index), buf.data(), 16, buf.data(), outLen);
        if (out && outLen) std::memcpy(out, buf.data(), outLen);
        // The return value is the separate last-result fetch, not the data copied to out.
        return LastResult(unit);
    }

    int32_t Write(uint32_t unit, uint32_t index, uint32_t p0, uint32_t p1, const void* in,
                  uint32_t inLen, uint32_t p2 = 0, uint32_t p3 = 0) {
        // Parameters must go first as their own request, because the category 5 call below carries
        // only the data.
        SetParams(unit, p0, p1, p2, p3);
        int32_t r = 0x7FFFFFFF;
        // At least 4 bytes, because the answer is read from the first 4 bytes of this same buffer;
        // with inLen 0 those start as zero.
        std::vector<uint8_t> buf(std::max<uint32_t>(inLen, 4));
        if (inLen) std::memcpy(buf.data(), in, inLen);
        Raw(MakeRequestCode(unit, kCatWriteCall, index), buf.data(), inLen, buf.data(), 4);
        std::memcpy(&r, buf.data(), 4);
        return r;
    }

    int32_t Direct(uint32_t unit, uint32_t index, uint32_t mask, uint32_t a1 = 0, uint32_t a2 = 0,
                   uint32_t a3 = 0) {
        // Six dwords (24 bytes): the mask, three arguments and two zero words.
        uint32_t args[6] = {mask, a1, a2, a3, 0, 0};
        int32_t r = 0x7FFFFFFF;
        // r keeps 0x7FFFFFFF if the call writes no answer.
        Raw(MakeRequestCode(unit, kCatDirectCall, index), args, 24, &r, 4);
        return r;
    }

    int32_t CreateUnit(uint32_t unit) {
        uint32_t p[4] = {};
        // Sixteen zero bytes as input; only the call's ok flag decides between 0 and -1.
        return Raw(MakeFunctionCode(unit, kFnCreateUnit), p, 16, nullptr, 0).ok ? 0 : -1;
    }

    int32_t OpenBoards(uint32_t unit, const std::string& options, uint32_t p1 = 0) {
        // The text goes without a terminating zero, so the driver sees exactly options.size()
        // bytes; P0 is 0.
        return Write(unit, kIdxOpenBoards, 0, p1, options.data(),
                     static_cast<uint32_t>(options.size()));
    }

    int32_t CloseBoards(uint32_t unit) { return Write(unit, kIdxCloseBoards, 0, 0, nullptr, 0); }

    // Returns the entry's answer (1 copied, 0 none) and the record.
    int32_t Error(uint32_t unit, ErrorRecord& rec) {
        return Read(unit, kIdxErrorRecord, 0, 0, &rec, sizeof rec);
    }

private:
    // Null until a device is opened; valid() treats null and INVALID_HANDLE_VALUE as not open.
    nt::HANDLE h_ = nullptr;
};

// Opened with share mode 0; a failed open still returns a Device, so callers must check valid().
inline Device OpenDevice() {
    return Device(nt::CreateFileA(kUserDeviceName, nt::GENERIC_READ | nt::GENERIC_WRITE, 0, nullptr,
                                  nt::OPEN_EXISTING, 0, nullptr));
}

} // namespace vidordrv::testing
