/*
 * Shared base for the Vidor capture boards. It maps a board type to its family letter and PCI
 * identity, and sends construction to the family D maker or to the maker for every other family.
 * It also keeps the state all families report: attached heads, general input levels, statistics, a
 * ring of missed frame numbers and the last stored frame. The public accessors take the machine
 * lock; NoteMissed does not, so it expects its caller to hold the lock already.
 */
#include "hardware/vidor_board.h"

#include "hardware/kavik_head.h"

#include "vidor/regs_common.h"

#include <cstdio>
#include <map>

namespace hardware {

std::unique_ptr<VidorBoard> MakeFamilyD(Machine& m, const BoardConfig& c, int index);
std::unique_ptr<VidorBoard> MakeOtherFamily(Machine& m, const BoardConfig& c, int index);

// Any family letter other than A to E, including one for an unknown type, gives BoardFamily::None.
BoardFamily FamilyOf(int type) {
    switch (vidor::FamilyLetter(type)) {
    case 'A':
        return BoardFamily::A;
    case 'B':
        return BoardFamily::B;
    case 'C':
        return BoardFamily::C;
    case 'D':
        return BoardFamily::D;
    case 'E':
        return BoardFamily::E;
    default:
        return BoardFamily::None;
    }
}

// Types 1 and 2 share one identity. A type not in the table gets kBoardMakerVendor with device
// 0xFFF0, so both outputs are always written.
void VidorBoard::Identify(int type, uint16_t& vendor, uint16_t& device) {
    static const std::map<int, std::pair<uint16_t, uint16_t>> ids = {
        {1, {0x8086, 0x1223}},
        {2, {0x8086, 0x1223}},
        {4, {0x109E, 0x0350}},
        {10, {0x109E, 0x036E}},
        {5, {0x10E8, 0x80D6}},
        {7, {0x10E8, 0x82B1}},
        {6, {0x10E8, 0x80D7}},
        {8, {0x10E8, 0x82B2}},
        {11, {kBoardMakerVendor, 0xD200}},
        {12, {kBoardMakerVendor, 0xD201}},
        {15, {kBoardMakerVendor, 0xD300}},
        {14, {kBoardMakerVendor, 0xC100}},
        {16, {kBoardMakerVendor, 0xC301}},
        {13, {kBoardMakerVendor, 0xC300}},
        {17, {kBoardMakerVendor, 0xD202}},
        {18, {kBoardMakerVendor, 0xD203}},
        {19, {kBoardMakerVendor, 0xE100}},
    };
    auto it = ids.find(type);
    vendor = it == ids.end() ? kBoardMakerVendor : it->second.first;
    device = it == ids.end() ? 0xFFF0 : it->second.second;
}

std::unique_ptr<VidorBoard> VidorBoard::Make(Machine& machine, const BoardConfig& config,
                                             int index) {
    // Only family D has its own class here; every other family, None included, goes to
    // MakeOtherFamily.
    if (FamilyOf(config.type) == BoardFamily::D) return MakeFamilyD(machine, config, index);
    return MakeOtherFamily(machine, config, index);
}

VidorBoard::VidorBoard(Machine& machine, const BoardConfig& config, int index, uint16_t vendor,
                       uint16_t device, std::array<BarSpec, 6> bars)
    : PciDevice(machine, vendor, device, config.revision, bars), config_(config), index_(index) {}

void VidorBoard::AttachHead(KavikHead* head, int port) {
    // The vector grows with null entries, so ports that were never attached stay null; attaching
    // port 3 first gives four slots, with 0 to 2 null.
    if (heads_.size() <= size_t(port)) heads_.resize(size_t(port) + 1, nullptr);
    heads_[size_t(port)] = head;
}

// bit must be below 32, or the shift is undefined.
void VidorBoard::SetGeneralInput(int bit, bool level) {
    Machine::Lock lock(machine_);
    if (level)
        generalInputs_ |= 1u << bit;
    else
        generalInputs_ &= ~(1u << bit);
}

VidorBoard::Stats VidorBoard::GetStats() {
    Machine::Lock lock(machine_);
    return stats_;
}

// Returns the kept misses oldest first. Until the ring is full they sit in arrival order. Once it
// is full, slot framesMissed % kMissesKept is the next to be overwritten and so holds the oldest.
// Example with four kept and six misses: oldest is slot 2, and the result reads slots 2, 3, 0, 1.
std::vector<uint32_t> VidorBoard::MissedFrames() {
    Machine::Lock lock(machine_);
    std::vector<uint32_t> v(missed_.size());
    const size_t oldest = stats_.framesMissed % kMissesKept;
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = missed_[missed_.size() < kMissesKept ? i : (oldest + i) % kMissesKept];
    return v;
}

// framesMissed counts every miss, including those whose numbers have already been overwritten in
// the ring.
void VidorBoard::NoteMissed(uint32_t frameNumber) {
    if (missed_.size() < kMissesKept)
        missed_.push_back(frameNumber);
    else
        missed_[stats_.framesMissed % kMissesKept] = frameNumber;
    ++stats_.framesMissed;
}

KavikHead::FrameInfo VidorBoard::LastStoredFrame() {
    Machine::Lock lock(machine_);
    return lastStored_;
}

std::string VidorBoard::Name() const {
    return "Vidor board " + std::to_string(index_) + " (type " + std::to_string(config_.type) + ")";
}

void VidorBoard::Error(const std::string& what) {
    machine_.Log().Error(Name() + ": " + what);
}
void VidorBoard::Info(const std::string& what) {
    machine_.Log().Info(Name() + ": " + what);
}

} // namespace hardware
