#pragma once
// Stand-in for the codec's audio function group: reads the subsystem id, decides the model kind from the
// codec ids, reads and writes the group's configuration default. PASSIVE_LEVEL.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class AudioAdapter;

class CodecFunctionGroup {
public:
    static CodecFunctionGroup* Create();
    static void Free(CodecFunctionGroup* group);

    NTSTATUS Init(ULONG vendor, ULONG device, ULONG revision, UCHAR codecAddress, UCHAR startNode,
                  AudioAdapter* adapter);
    LONG ModelKind() const { return m_modelKind; }
    ULONG SubsystemId() const { return m_subsystemId; }
    NTSTATUS ReadGroupConfigDefault(PULONG value);
    NTSTATUS WriteConfigDefaultByte(ULONG byteIndex, UCHAR value);
    BOOLEAN IsHeadphonePresent() const { return FALSE; }
    NTSTATUS SetPowerState(ULONG) { return STATUS_SUCCESS; }
    void Destroy() {}

    // Jack sense is not built yet: an empty table and an empty bitmap.
    NTSTATUS BuildJackTable();
    void ArmJacks() {}
    ULONGLONG JackBitmap() const { return 0; }
    ULONG JackTableBuilds() const { return m_jackTableBuilds; }
    ULONG JackSenseStarts() const { return m_jackSenseStarts; }
    void NoteJackSenseStart() { ++m_jackSenseStarts; }

private:
    NTSTATUS SendVerb(ULONG verb, ULONG payload, PULONG response);

    AudioAdapter* m_adapter = nullptr;
    UCHAR m_codecAddress = 0;
    UCHAR m_node = 0;
    LONG m_modelKind = 0;
    ULONG m_subsystemId = 0;
    ULONG m_jackTableBuilds = 0;
    ULONG m_jackSenseStarts = 0;
};

}  // namespace qhda
