#include "hdaudio/pin_capture_sources.h"

#include <cstring>

#include "hdaudio/codec_verbs.h"

namespace sim {
namespace {

using hda::WidgetType;

constexpr int kMaxWalk = 16;   // a path longer than this loops

}  // namespace

UCHAR RecordedPin(const Codec& codec, UCHAR streamTag)
{
    if (streamTag == 0) {
        return 0;
    }
    const CodecDescription& description = codec.Description();
    for (const NodeDescription& converter : description.widgets) {
        if (converter.type != WidgetType::AudioInput || (codec.Peek(converter.node, hda::kGetStreamChannel) >> 4) != streamTag) {
            continue;
        }
        const NodeDescription* at = &converter;
        for (int step = 0; at != nullptr && step < kMaxWalk; ++step) {
            if (at->type == WidgetType::PinComplex) {
                return at->node;
            }
            if (at->type == WidgetType::Mixer || at->connections.empty()) {
                return 0;
            }
            const ULONG index = codec.Peek(at->node, hda::kGetConnectionSelect) & 0xFF;
            if (index >= at->connections.size()) {
                return 0;
            }
            const USHORT entry = at->connections[index] & (at->longForm ? 0x7FFF : 0x7F);
            at = description.Widget(UCHAR(entry));
        }
        return 0;
    }
    return 0;
}

class PinCaptureSources::EngineSource final : public CaptureSource {
public:
    EngineSource(const PinCaptureSources& pins, const Codec& codec, UCHAR tag) : m_pins(pins), m_codec(codec), m_tag(tag) {}

    void Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format) override
    {
        if (const std::shared_ptr<CaptureSource> source = m_pins.At(RecordedPin(m_codec, m_tag))) {
            source->Record(frames, format);
        } else {
            std::memset(frames.data(), 0, frames.size());
        }
    }

private:
    const PinCaptureSources& m_pins;
    const Codec& m_codec;
    UCHAR m_tag;
};

void PinCaptureSources::Bind(UCHAR pin, std::shared_ptr<CaptureSource> source)
{
    std::lock_guard guard(m_lock);
    m_pins[pin] = std::move(source);
}

std::shared_ptr<CaptureSource> PinCaptureSources::ForEngine(const Codec& codec, UCHAR streamTag)
{
    return std::make_shared<EngineSource>(*this, codec, streamTag);
}

std::shared_ptr<CaptureSource> PinCaptureSources::At(UCHAR pin) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_pins.find(pin);
    return it == m_pins.end() ? nullptr : it->second;
}

}  // namespace sim
