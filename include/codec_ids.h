#pragma once
// The maker's vendor id and the device ids that tell the codec-model kinds apart. These values are
// ours; the codec files in machine/codecs repeat them, and a test holds the two equal.
#include <cstdint>

namespace qhda {

constexpr uint16_t kMakerVendorId = 0x5154;

// The maker's own USB audio device, as its hardware id appears in a device link (lower-case hex).
constexpr uint16_t kMakerUsbVendorId = 0x5154;
constexpr uint16_t kMakerUsbProductId = 0x7a01;
inline constexpr char16_t kMakerUsbLinkPattern[] = u"USB#Vid_5154&Pid_7a01";
static_assert(sizeof(kMakerUsbLinkPattern) / sizeof(char16_t) - 1 == 21);

constexpr uint16_t kKind0DeviceIds[] = { 0x7600, 0x7601 };
constexpr uint16_t kKind1DeviceId = 0x7610;
constexpr uint32_t kKind1SubsystemId = 0x10250110;     // machine/codecs/kind1.codec's subsystem
constexpr uint16_t kKind3DeviceId = 0x7630;

// Kinds 4 and 5 are recognised by family: the device id with its low four bits (the stepping) cleared.
constexpr uint16_t kDeviceFamilyMask = 0xFFF0;
constexpr uint16_t kKind4FirstFamily = 0x7640;
constexpr uint16_t kKind5Family = 0x7650;
constexpr uint16_t kKind4SecondFamily = 0x7660;

// Another maker's codec that the driver knows and refuses (kind 2 has no codec model).
constexpr uint16_t kUnsupportedVendorId = 0x10EC;
constexpr uint16_t kUnsupportedDeviceId = 0x0880;

constexpr int32_t kModelKindUndecided = 6;

// The model kind for a codec's vendor and device id, tested in the order the function group uses;
// kModelKindUndecided for a codec the driver does not support at all.
constexpr int32_t ModelKindForIds(uint16_t vendor, uint16_t device)
{
    const uint16_t family = device & kDeviceFamilyMask;
    if (vendor == kMakerVendorId && (device == kKind0DeviceIds[0] || device == kKind0DeviceIds[1])) {
        return 0;
    }
    if (vendor == kUnsupportedVendorId && device == kUnsupportedDeviceId) {
        return 2;
    }
    if (vendor != kMakerVendorId) {
        return kModelKindUndecided;
    }
    if (device == kKind1DeviceId) {
        return 1;
    }
    if (device == kKind3DeviceId) {
        return 3;
    }
    if (family == kKind4FirstFamily) {
        return 4;
    }
    if (family == kKind5Family) {
        return 5;
    }
    if (family == kKind4SecondFamily) {
        return 4;
    }
    return kModelKindUndecided;
}

static_assert(ModelKindForIds(kMakerVendorId, 0x7601) == 0);
static_assert(ModelKindForIds(kMakerVendorId, 0x7643) == 4 && ModelKindForIds(kMakerVendorId, 0x766F) == 4);
static_assert(ModelKindForIds(kMakerVendorId, 0x7612) == kModelKindUndecided);   // kind 1 is one exact id
static_assert(ModelKindForIds(0x10EC, 0x0881) == kModelKindUndecided);

}  // namespace qhda
