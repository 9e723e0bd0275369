// Family D: what its capture side (family_d.cpp) and its serial and two-wire side
// (family_d_serial.cpp) share.
#pragma once

#include "internal.h"

#include "vidor/regs_d.h"

#include <initializer_list>

namespace vidordrv::familyd {

// ---- family_d.cpp: the control register, written from its shadow at the board's IRQL
void WriteControl(BoardRecord& b);
void SetControl(BoardRecord& b, uint32_t set, uint32_t clear);

// ---- family_d_serial.cpp
// One item read over the two-wire bus at 100 kHz: the value, or -1 without an acknowledge.
int32_t TwoWireRead(BoardRecord& b, uint32_t device, uint32_t reg, bool wide);
// The clock generator's full program around a 22-bit word.
void ProgramClockGenerator(BoardRecord& b, uint32_t word);
// Type 18: steps the clock through `steps`, letting it settle after each.
void ClockSteps(BoardRecord& b, std::initializer_list<uint32_t> steps);
// Types 17 and 18: the serial controller's baud word and line format.
void SerialControllerSetUp(BoardRecord& b, uint32_t word, uint32_t format);
bool HasRings(const BoardRecord& b);
// Start-up: the serial rings of types 13, 14, 16 and 17; records its error and returns false
// when the first block cannot hold them.
bool TakeSerialRings(UnitContext& u, BoardRecord& b);
void DisableSerial(BoardRecord& b);
void EnableSerial(BoardRecord& b);
// The serial part of the interrupt service.
void SerialService(BoardRecord& b, uint32_t raw);
// The channel entry: serial port and two-wire bus.
int32_t ChannelEntry(UnitContext& u, CallArgs& a);

} // namespace vidordrv::familyd
