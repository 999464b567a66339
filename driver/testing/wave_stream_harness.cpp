#include "testing/wave_stream_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "portcls/audio_stack.h"
#include "wave/wave_format_checks.h"
#include "wave/wave_stream_pin3.h"

namespace qhda::test {

NTSTATUS TestEngine::AttachStream(IMiniportWavePciStreamPrivate* stream, ULONG id)
{
    if (!NT_SUCCESS(attachStatus)) {
        return attachStatus;
    }
    attached.push_back(id);
    if (bindStreams) {
        const bool capture = stream->GetSlotType() == StreamSlotType::Capture;
        DmaChannelFormat format {};
        format.Stream = { .SampleRate = 48000, .ValidBitsPerSample = 16, .ContainerSize = 32, .NumberOfChannels = 2 };
        format.Direction = capture ? 1 : 0;
        stream->SetEngineFormat(&format);
        stream->SetEngineBuffer(ring.data(), ULONG(ring.size()), capture ? StreamMode::Capture : StreamMode::AnalogRender);
        stream->SetBankLock(&ringLock);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FakePortStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IPortWavePciStream)) {
        *object = static_cast<IPortWavePciStream*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS FakePortStream::GetMapping(PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress,
                                    PULONG ByteCount, PULONG Flags)
{
    ++m_calls;
    if (onGetMapping) {
        auto hook = std::move(onGetMapping);
        onGetMapping = nullptr;
        hook();
    }
    if (m_next >= m_blocks.size()) {
        return STATUS_UNSUCCESSFUL;
    }
    std::vector<BYTE>& block = m_blocks[m_next];
    m_outstanding.emplace_back(Tag, m_next);
    ++m_next;
    PhysicalAddress->QuadPart = LONGLONG(reinterpret_cast<ULONG_PTR>(block.data()));
    *VirtualAddress = block.data();
    *ByteCount = ULONG(block.size());
    *Flags = 0;
    return STATUS_SUCCESS;
}

NTSTATUS FakePortStream::ReleaseMapping(PVOID Tag)
{
    for (auto it = m_outstanding.begin(); it != m_outstanding.end(); ++it) {
        if (it->first == Tag) {
            m_released.push_back(it->second);
            m_outstanding.erase(it);
            return STATUS_SUCCESS;
        }
    }
    ADD_FAILURE() << "ReleaseMapping of a tag that is not outstanding";
    return STATUS_INVALID_PARAMETER;
}

void FakePortStream::QueueSplit(const std::vector<BYTE>& data, const std::vector<ULONG>& sizes)
{
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const size_t size = std::min<size_t>(sizes[i % sizes.size()], data.size() - at);
        Queue(std::vector<BYTE>(data.begin() + at, data.begin() + at + size));
        at += size;
    }
}

NTSTATUS FakeMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IMiniportWavePciPrivate)) {
        *object = static_cast<IMiniportWavePciPrivate*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

const WAVEFORMATEX* FakeMiniport::FindWaveFormat(const KSDATAFORMAT* dataFormat)
{
    return qhda::FindWaveFormat(dataFormat);
}

NTSTATUS FakeMiniport::ValidateFormat(ULONG, const WAVEFORMATEX* format)
{
    return format == nullptr ? STATUS_INVALID_PARAMETER : CheckWaveFormatShape(*format);
}

std::vector<BYTE> PcmFormatBytes(WORD channels, WORD bits, DWORD rate)
{
    return sim::PcmFormat(channels, bits, rate);
}

StreamHarness::StreamHarness()
{
    sim::StartKernel(ctx);
    port = new (NonPagedPool, kTagWaveStream) FakePortStream();
    port->AddRef();
    miniport = new (NonPagedPool, kTagWaveStream) FakeMiniport();
    miniport->AddRef();
}

StreamHarness::~StreamHarness()
{
    CloseStream();
    miniport->Release();
    port->Release();
}

bool StreamHarness::Open(const std::vector<BYTE>& format, bool capture, bool mixing, NTSTATUS* status, ULONG engineRate,
                         USHORT engineChannels, ULONG engineWords, ULONG pin)
{
    CloseStream();
    auto* endpoint = reinterpret_cast<AudioEndpoint*>(this);
    const bool tap = pin == 3;
    if (!NT_SUCCESS(tap ? CreateWaveStreamPin3(nullptr, &stream, endpoint) : CreateWaveStream(nullptr, &stream, endpoint))) {
        return false;
    }
    stream->Bind(&engine, mixing ? TRUE : FALSE);
    const bool digital = pin == 2;
    stream->SetSlotId(capture ? kCaptureSlot : digital ? kExclusiveSlot : tap ? kFirstTapSlot : 0);
    stream->SetSlotType(capture   ? StreamSlotType::Capture
                        : digital ? StreamSlotType::Exclusive
                        : tap     ? StreamSlotType::Tap
                                  : StreamSlotType::Render);
    std::vector<BYTE> copy = format;
    NTSTATUS result = stream->Init(pin, nullptr, port, capture ? TRUE : FALSE, reinterpret_cast<PKSDATAFORMAT>(copy.data()),
                                   &group, miniport, nullptr);
    if (status != nullptr) {
        *status = result;
    }
    if (!NT_SUCCESS(result)) {
        return false;
    }
    engineBuffer.assign(engineWords, 0.0f);
    DmaChannelFormat engineFormat {};
    engineFormat.Stream = { .SampleRate = engineRate, .ValidBitsPerSample = 16, .ContainerSize = 32,
                            .NumberOfChannels = engineChannels };
    engineFormat.Direction = capture ? 1 : 0;
    stream->SetEngineFormat(&engineFormat);
    if (digital) {
        stream->SetEngineBuffer(engineBuffer.data(), engineWords * ULONG(sizeof(float)), StreamMode::DigitalRender);
    } else {
        stream->SetEngineBuffer(engineBuffer.data(), engineWords,
                                capture ? StreamMode::Capture : tap ? StreamMode::Tap : StreamMode::AnalogRender);
    }
    stream->SetBankLock(&bankLock);
    return true;
}

void StreamHarness::CloseStream()
{
    if (group != nullptr) {
        group->Release();
        group = nullptr;
    }
    if (stream != nullptr) {
        stream->Release();
        stream = nullptr;
    }
}

std::pair<NTSTATUS, NTSTATUS> StreamHarness::Pass()
{
    stream->OnPassTick();
    const NTSTATUS fetch = stream->EngineService(4);
    const NTSTATUS transfer = stream->EngineService(5);
    return { fetch, transfer };
}

ULONGLONG StreamHarness::Position()
{
    ULONGLONG position = 0;
    EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
    return position;
}

}  // namespace qhda::test
