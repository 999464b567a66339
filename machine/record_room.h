#pragma once
// qhda-sim record's room: the notebook's speakers and microphones in one acoustic loop. While the
// capture pin records, a far-end WAV file plays through a render filter and is heard back through the
// room (a delay and a gain), beside a near-end talker (one channel, or two as a plane wave reaching a
// microphone pair) and white room noise. The voice switches a call would set go through the driver's
// private interface first, as the effects panel sends them.
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hdaudio/acoustic_loop.h"
#include "hdaudio/wav_file.h"
#include "machine/machine.h"
#include "machine/protocol_client.h"
#include "portcls/audio_stack.h"

namespace qhda {

struct RoomOptions {
    std::string farEnd;                           // played through farEndFilter while recording
    std::u16string farEndFilter = u"RearLineOutWave";
    std::string nearEnd;
    double talkerAngle = NAN;                     // degrees; a one-channel near end becomes a plane wave
    double spacingMm = 50.0;
    double noisePeak = 0.0;
    double echoDelayMs = 10.0;
    double echoGain = 0.3;
    std::vector<std::string> voice;               // "ec", "nr", "bf", "snr"

    bool Any() const { return !farEnd.empty() || !nearEnd.empty() || noisePeak > 0.0 || !voice.empty(); }
};

extern const char* const kRoomUsage;

// Takes one room option and its value into `options`. Returns false when `arg` is not a room option;
// a bad value sets `error`.
bool ParseRoomOption(std::string_view arg, std::string_view value, RoomOptions* options, std::string* error);

class RecordRoom {
public:
    // The loop at the recording's format; the near end is read and must be at the recording's rate.
    static std::unique_ptr<RecordRoom> Create(const RoomOptions& options, const sim::WavFormat& format, std::string* error);
    ~RecordRoom();

    // Makes the loop the codec's microphones and its first render engine's speakers.
    void Install(sim::Context& context);
    // Sends the voice switches and starts the far end playing.
    bool Begin(sim::Machine& machine, std::string* error);
    // Stops the far end (before the driver goes); false with the loop's complaint when the two engines
    // did not meet.
    bool End(std::string* error);

private:
    RecordRoom(const RoomOptions& options, std::shared_ptr<sim::AcousticLoop> loop) : m_options(options), m_loop(std::move(loop)) {}
    bool SendSwitches(sim::Machine& machine, std::string* error);
    bool StartFarEnd(sim::Machine& machine, std::string* error);

    RoomOptions m_options;
    std::shared_ptr<sim::AcousticLoop> m_loop;
    std::unique_ptr<ProtocolClient> m_client;
    std::unique_ptr<sim::AudioStack> m_stack;
    std::unique_ptr<sim::KsFilter> m_filter;
    std::unique_ptr<sim::KsPin> m_pin;
};

}  // namespace qhda
