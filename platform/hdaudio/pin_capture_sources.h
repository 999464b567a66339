#pragma once
// Capture sources bound to the codec's pin nodes. A capture engine records what the pin behind the
// input converter carrying its stream tag brings in: from the converter the walk follows the selected
// input of every converter and selector up to a pin; a mixer, or no converter on the tag, records
// silence. The walk runs at every transfer, so an engine follows the driver's converter and selector
// choices as they change.
#include <map>
#include <memory>
#include <mutex>

#include "hdaudio/capture_source.h"
#include "hdaudio/codec.h"

namespace sim {

// The pin node the converter carrying stream `tag` records from, or 0.
UCHAR RecordedPin(const Codec& codec, UCHAR streamTag);

class PinCaptureSources {
public:
    void Bind(UCHAR pin, std::shared_ptr<CaptureSource> source);
    // The source of one capture engine of `codec` on stream `tag`.
    std::shared_ptr<CaptureSource> ForEngine(const Codec& codec, UCHAR streamTag);

private:
    class EngineSource;
    std::shared_ptr<CaptureSource> At(UCHAR pin) const;

    mutable std::mutex m_lock;
    std::map<UCHAR, std::shared_ptr<CaptureSource>> m_pins;
};

}  // namespace sim
