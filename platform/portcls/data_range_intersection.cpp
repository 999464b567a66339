#include "portcls/data_range_intersection.h"

#include <algorithm>
#include <cstring>

#include "portcls/ks_guids.h"

namespace sim {

bool GuidsMatch(const GUID& a, const GUID& b)
{
    return a == b || a == GUID_NULL || b == GUID_NULL;
}

bool RangesMatch(const KSDATARANGE& a, const KSDATARANGE& b)
{
    return GuidsMatch(a.MajorFormat, b.MajorFormat) && GuidsMatch(a.SubFormat, b.SubFormat) &&
           GuidsMatch(a.Specifier, b.Specifier);
}

namespace {

bool IsAudioRange(const KSDATARANGE& range)
{
    return range.FormatSize >= sizeof(KSDATARANGE_AUDIO) && range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO &&
           (range.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || range.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND);
}

ULONG Limit(ULONG a, ULONG b)
{
    return std::min(a, b);   // 0xFFFFFFFF, "no limit", loses to any real bound
}

}  // namespace

NTSTATUS DefaultAudioIntersection(const KSDATARANGE& client, const KSDATARANGE& own, ULONG bufferLength,
                                  PVOID result, PULONG resultLength)
{
    if (resultLength == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!IsAudioRange(client) || !IsAudioRange(own) || !RangesMatch(client, own)) {
        return STATUS_NO_MATCH;
    }
    const auto& a = reinterpret_cast<const KSDATARANGE_AUDIO&>(client);
    const auto& b = reinterpret_cast<const KSDATARANGE_AUDIO&>(own);
    const ULONG channels = Limit(a.MaximumChannels, b.MaximumChannels);
    const ULONG maxBits = Limit(a.MaximumBitsPerSample, b.MaximumBitsPerSample);
    const ULONG minBits = std::max(a.MinimumBitsPerSample, b.MinimumBitsPerSample);
    const ULONG maxRate = Limit(a.MaximumSampleFrequency, b.MaximumSampleFrequency);
    const ULONG minRate = std::max(a.MinimumSampleFrequency, b.MinimumSampleFrequency);
    if (channels == 0 || channels > 0xFFFF || maxBits < minBits || maxBits == 0 || maxBits > 0xFFFF ||
        maxRate < minRate || maxRate == 0) {
        return STATUS_NO_MATCH;
    }
    *resultLength = kKsDataFormatWaveFormatExSize;
    if (result == nullptr || bufferLength == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferLength < kKsDataFormatWaveFormatExSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    KSDATAFORMAT header = own;
    header.FormatSize = kKsDataFormatWaveFormatExSize;
    header.Flags = 0;
    header.Reserved = 0;
    header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    if (header.SubFormat == GUID_NULL) {
        header.SubFormat = client.SubFormat != GUID_NULL ? client.SubFormat : KSDATAFORMAT_SUBTYPE_PCM;
    }
    const WORD container = WORD((maxBits + 7) / 8 * 8);
    WAVEFORMATEX wave {};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = WORD(channels);
    wave.nSamplesPerSec = maxRate;
    wave.wBitsPerSample = container;
    wave.nBlockAlign = WORD(container / 8 * channels);
    wave.nAvgBytesPerSec = wave.nBlockAlign * maxRate;
    wave.cbSize = 0;
    header.SampleSize = wave.nBlockAlign;
    std::memcpy(result, &header, sizeof header);
    std::memcpy(static_cast<BYTE*>(result) + sizeof header, &wave, sizeof wave);
    return STATUS_SUCCESS;
}

NTSTATUS IntersectPinRange(PMINIPORT miniport, const PCFILTER_DESCRIPTOR& filter, ULONG pin,
                           const KSDATARANGE& client, std::vector<BYTE>* format)
{
    const PCPIN_DESCRIPTOR* descriptor = PinAt(filter, pin);
    if (descriptor == nullptr || format == nullptr || miniport == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS firstError = STATUS_NO_MATCH;
    const KSPIN_DESCRIPTOR& ks = descriptor->KsPinDescriptor;
    for (ULONG i = 0; i < ks.DataRangesCount && ks.DataRanges != nullptr; ++i) {
        const PKSDATARANGE own = ks.DataRanges[i];
        if (own == nullptr || !RangesMatch(client, *own)) {
            continue;
        }
        auto* clientRange = const_cast<PKSDATARANGE>(&client);
        ULONG length = 0;
        bool useDefault = false;
        NTSTATUS status = miniport->DataRangeIntersection(pin, clientRange, own, 0, nullptr, &length);
        if (status == STATUS_NOT_IMPLEMENTED) {
            useDefault = true;
            status = DefaultAudioIntersection(client, *own, 0, nullptr, &length);
        }
        if ((status == STATUS_BUFFER_OVERFLOW || NT_SUCCESS(status)) && length != 0) {
            std::vector<BYTE> buffer(length);
            ULONG written = 0;
            status = useDefault ? DefaultAudioIntersection(client, *own, length, buffer.data(), &written)
                                : miniport->DataRangeIntersection(pin, clientRange, own, length, buffer.data(), &written);
            if (NT_SUCCESS(status) && written >= sizeof(KSDATAFORMAT) && written <= length) {
                buffer.resize(written);
                *format = std::move(buffer);
                return STATUS_SUCCESS;
            }
            if (NT_SUCCESS(status)) {
                status = STATUS_INVALID_BUFFER_SIZE;   // a miniport that claims success without a format
            }
        } else if (NT_SUCCESS(status)) {
            status = STATUS_INVALID_BUFFER_SIZE;
        }
        if (status != STATUS_NO_MATCH && firstError == STATUS_NO_MATCH) {
            firstError = status;
        }
    }
    return firstError;
}

const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT& format, ULONG formatSize)
{
    if (formatSize < kKsDataFormatWaveFormatExSize || format.FormatSize < kKsDataFormatWaveFormatExSize ||
        format.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        return nullptr;
    }
    return reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const BYTE*>(&format) + sizeof(KSDATAFORMAT));
}

bool FormatFitsPin(const PCFILTER_DESCRIPTOR& filter, ULONG pin, const KSDATAFORMAT& format, ULONG formatSize)
{
    const PCPIN_DESCRIPTOR* descriptor = PinAt(filter, pin);
    if (descriptor == nullptr || formatSize < sizeof(KSDATAFORMAT) || format.FormatSize > formatSize) {
        return false;
    }
    // Only the GUIDs are compared: channels, depth and rate are the miniport's to judge in NewStream,
    // so a driver whose ranges describe less than its format rule accepts still opens what it proposes.
    const KSPIN_DESCRIPTOR& ks = descriptor->KsPinDescriptor;
    for (ULONG i = 0; i < ks.DataRangesCount && ks.DataRanges != nullptr; ++i) {
        const PKSDATARANGE own = ks.DataRanges[i];
        if (own != nullptr && RangesMatch(format, *own)) {
            return true;
        }
    }
    return false;
}

}  // namespace sim
