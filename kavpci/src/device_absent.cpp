/*
 * Each Device operation here either reports nothing or fails with VDR_ERR_NO_DEVICE. Nothing means
 * no buffers, no frame pointer, no busy boards, no live capture and no event. Close returns
 * VDR_OK.
 */
#include "device.h"

#include "kavpci/kavpci.h"

namespace kavpci {

// Built when the platform offers no device interface: every open fails with NO_DEVICE.
struct Device::Impl {};
Device::Device() = default;
Device::~Device() = default;

int Device::Open(int, int, const std::string&, const SensorFormat&, std::string* error) {
    *error = "the frame-grabber device interface is not available in this build";
    return VDR_ERR_NO_DEVICE;
}
int Device::Close(std::string*) {
    return VDR_OK;
}
int Device::BufferCount() const {
    return 0;
}
int Device::SetVideoSize(int, int, int, int, std::string* error) {
    *error = "no device";
    return VDR_ERR_NO_DEVICE;
}
uint8_t* Device::FramePointer(int, int) {
    return nullptr;
}
// Each operation that takes an error text goes through SetVideoSize, so it sets "no device" and
// returns VDR_ERR_NO_DEVICE.
int Device::StartSnap(int, int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
int Device::Busy(int) {
    return 0;
}
void* Device::FrameEvent(int) {
    return nullptr;
}
// Returns at once, so no time passes here.
void Device::Wait(void*, int) {}
int Device::StartSequence(int, int, int, int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
int Device::Stop(int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
bool Device::IsLive(int) {
    return false;
}
int Device::InputLevel(int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
int Device::CapturedBuffer(int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
int Device::SerialConfigure(int, int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
int Device::SerialWrite(int, const uint8_t*, int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}
int Device::SerialRead(int, uint8_t*, int, std::string* error) {
    return SetVideoSize(0, 0, 0, 0, error);
}

} // namespace kavpci
