#pragma once
// The outside audio effects component of Windows Vista and later, as the machine shows it: a device of its
// own in the Plug and Play tree whose driver registers one interface of kEffectsComponentInterface and keeps
// one effect record per active render endpoint for the machine's life. It never reaches the audio driver.
//
// Requests (buffered):
//   kEffectsGetRecord: input the endpoint ID, zero-terminated UTF-16 (a block of up to 150 bytes); output
//                      the endpoint's 112-byte record.
//   kEffectsSetRecord: input the record; its first 4 bytes are the address, in the caller's own memory, of
//                      the endpoint ID, so the caller must be a 32-bit process.
// The record: the dwords at 8 and 56 are 1 while the endpoint's virtualizer is on (a set switches it as
// the dword at 56 says), 16 and 20 keep the flags of the last set, 48 is 0; every other byte is the
// component's own, deterministic and non-zero, and a set leaves them as they are.
//
// The set's ID is read from the caller's memory only through the kernel's checked copy (UserMemory), at
// most 150 bytes of a live block of the calling process. A set shorter than a record, from a 64-bit
// caller, whose address is 0, odd or outside the caller's live blocks, whose ID is not terminated within
// 75 characters, or a get or set naming no active render endpoint, is refused and changes nothing.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guid.h"
#include "kernel/io_types.h"

namespace sim {

class Context;

constexpr GUID kEffectsComponentInterface = GuidFromString("{D038B01C-A9A3-49CB-9EC6-E35F47536A63}");
constexpr ULONG kEffectsGetRecord = 0x220600;
constexpr ULONG kEffectsSetRecord = 0x2205FC;
constexpr size_t kEffectsRecordBytes = 112;
constexpr size_t kEffectsIdBlockBytes = 150;
constexpr const char16_t* kEffectsComponentService = u"AudioEffects";

using EffectsRecord = std::array<BYTE, kEffectsRecordBytes>;

struct EffectsRequest {
    ULONG code = 0;
    ULONG processId = 0;
    std::u16string endpointId;      // as the component knows it; empty when the request named none it knows
    NTSTATUS status = STATUS_SUCCESS;
};

class EffectsComponent {
public:
    explicit EffectsComponent(Context& context) : m_context(context) {}

    // The endpoint's record as a get would answer it; none while no request named the endpoint.
    std::optional<EffectsRecord> Record(std::u16string_view endpointId) const;
    bool VirtualizerOn(std::u16string_view endpointId) const;
    std::vector<EffectsRequest> Requests() const;

    // The driver's work, at PASSIVE_LEVEL in the caller's thread.
    NTSTATUS Get(ULONG processId, const BYTE* input, ULONG inputBytes, BYTE* output, ULONG outputBytes,
                 ULONG_PTR* information);
    NTSTATUS Set(ULONG processId, bool caller32Bit, const BYTE* input, ULONG inputBytes);

private:
    // The active render endpoint the ID names, as the audio service spells it; empty for none.
    std::u16string ActiveRenderEndpoint(std::u16string_view id) const;
    EffectsRecord& RecordOf(const std::u16string& endpointId);    // m_mutex held
    NTSTATUS Log(ULONG code, ULONG processId, std::u16string endpointId, NTSTATUS status);

    Context& m_context;
    mutable std::mutex m_mutex;
    std::map<std::u16string, EffectsRecord> m_records;
    std::vector<EffectsRequest> m_requests;
};

NTSTATUS EffectsComponentDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace sim
