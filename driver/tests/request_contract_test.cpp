// The capture library declares the driver's request interface again (it may not include driver
// headers); the two declarations must say the same thing, byte for byte.
#include "vidordrv/layouts.h"

#include "requests.h" // the capture library's own declaration

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace req = kavpci::req;
using namespace vidordrv;

// These checks run when the test is compiled, so a change in the name length, struct size or field
// offset on either side stops the build before any test runs.
static_assert(std::strlen(req::kDeviceName) == std::strlen(kUserDeviceName));
static_assert(sizeof(req::ErrorRecord) == sizeof(ErrorRecord));
static_assert(sizeof(req::BoardInformation) == sizeof(BoardInformation));
static_assert(offsetof(req::BoardInformation, blockLength) ==
              offsetof(BoardInformation, blockLength));
static_assert(offsetof(req::BoardInformation, totalLength) ==
              offsetof(BoardInformation, totalLength));
static_assert(offsetof(req::BoardInformation, busNumber) == offsetof(BoardInformation, busNumber));
static_assert(sizeof(req::FrameMemoryAddress) == sizeof(FrameMemoryAddress));
static_assert(offsetof(req::FrameMemoryAddress, userAddress) ==
              offsetof(FrameMemoryAddress, userAddress));
static_assert(sizeof(req::CaptureFormat) == sizeof(CaptureFormat));
static_assert(sizeof(req::CaptureDescription) == sizeof(CaptureDescription));
static_assert(offsetof(req::CaptureDescription, params) == offsetof(CaptureDescription, params));

// Request codes must match for units 0 and 3, every category from 1 to 5 and indexes 0, 9 and 31,
// which is 30 combinations.
TEST(RequestContract, CodesIndexesAndResultsAgree) {
    for (uint32_t unit : {0u, 3u})
        for (uint32_t cat : {1u, 2u, 3u, 4u, 5u})
            for (uint32_t idx : {0u, 9u, 31u})
                EXPECT_EQ(req::Code(unit, cat, idx), MakeRequestCode(unit, cat, idx));
    EXPECT_STREQ(req::kDeviceName, kUserDeviceName);

    // Pairs of library and driver constants; the names can differ (kErrBusy against kErrBoardBusy,
    // kCaptureDoneSlot against kEvCaptureDoneAny) but the values must not.
    const std::pair<uint32_t, uint32_t> indexes[] = {
        {req::kErrorRecord, kIdxErrorRecord},
        {req::kOpenBoards, kIdxOpenBoards},
        {req::kCloseBoards, kIdxCloseBoards},
        {req::kBoardInformation, kIdxBoardInformation},
        {req::kFrameMemoryAddress, kIdxFrameMemoryAddress},
        {req::kEventBinding, kIdxEventBinding},
        {req::kSequence, kIdxSequence},
        {req::kStopOrReinit, kIdxStopOrReinit},
        {req::kSnap, kIdxSnap},
        {req::kChannel, kIdxChannel},
        {req::kInputRead, kDirInputRead},
        {req::kCaptureStatus, kDirCaptureStatus},
        {req::kCaptureDoneSlot, kEvCaptureDoneAny},
        {req::kFieldSlot, kEvField},
    };
    for (const auto& [library, driver] : indexes)
        EXPECT_EQ(library, driver);
    EXPECT_EQ(req::kErrArgument, kErrArgument);
    EXPECT_EQ(req::kErrNoBoard, kErrNoBoard);
    EXPECT_EQ(req::kErrBusy, kErrBoardBusy);
}

// Dword positions inside a capture format and a capture description must be the same on both
// sides, or a field the library writes would be read from a different slot.
TEST(RequestContract, CaptureFormatAndDescriptionDwordsAgree) {
    const std::pair<int, int> dwords[] = {
        {req::kCfAddress, kCfAddresses},
        {req::kCfTranslate, kCfTranslateFlags},
        {req::kCfCheck, kCfCheck},
        {req::kCfRecordWord1, kCfRecordWord1},
        {req::kCfRecordWord2, kCfRecordWord2},
        {req::kCfRecordWord3, kCfRecordWord3},
        {req::kCfWindowColumns, kCfWindowColumns},
        {req::kCfWindowRows, kCfWindowRows},
        {req::kCdStartAtOnce, kCdStartAtOnce},
        {req::kCdRecordWord0, kCdRecordWord0},
        {req::kCdSeqStart, kCdSeqStart},
        {req::kCdSeqEnd, kCdSeqEnd},
        {req::kCdSeqStep, kCdSeqStep},
        {req::kCdSeqPeriod, kCdSeqPeriod},
    };
    for (const auto& [library, driver] : dwords)
        EXPECT_EQ(library, driver);
    // The error code the library reads is the driver's code with its top bit.
    ErrorRecord rec{};
    // The driver keeps the low code and its top bit in separate fields: 0x0022 and 0x8000 must
    // combine to 0x8022 when the library reads them.
    rec.code = 0x0022;
    rec.codeTopBit = 0x8000;
    req::ErrorRecord seen;
    // The same byte count on both sides is guaranteed by the size assertion above, so this copy
    // reproduces what a request would hand to the library.
    std::memcpy(&seen, &rec, sizeof seen);
    EXPECT_EQ(seen.Code(), 0x8022u);
}
