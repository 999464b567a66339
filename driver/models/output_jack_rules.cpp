#include "models/output_jack_rules.h"

#include "codec/codec_function_group.h"
#include "codec/jack_record.h"
#include "protocol_records.h"

namespace qhda {

ULONG ChannelMuteRequests::Combine(ULONG mute, ULONG channel)
{
    if (channel == 0) {
        left = mute;
        return mute && right;
    }
    if (channel == 1) {
        right = mute;
        return mute && left;
    }
    if (channel == ULONG(-1)) {
        left = mute;
        right = mute;
    }
    return mute;
}

bool HasOutputPlug(const CodecFunctionGroup& group, ULONG pin)
{
    return group.CountPresentJacks(kJackLineOut, pin) != 0 || group.CountPresentJacks(kJackHeadphone, pin) != 0 ||
           group.CountPresentJacks(kJackSpeaker, pin) != 0;
}

ULONG ReportPortAJack(const CodecFunctionGroup& group, ULONG portA, JackReport* report)
{
    if (group.IsRuleSelectedPin(portA) != 0) {
        return 0;
    }
    if (group.CountPresentJacks(kJackHeadphone, portA) != 0) {
        report->Entry[0].HeadphoneFlag = 1;
        report->Entry[0].DeviceCode = 1;
    } else if (group.CountPresentJacks(kJackLineOut, portA) != 0) {
        report->Entry[0].DeviceCode = 4;
    }
    if (group.CountPresentOnPin(portA) == 0) {
        return 0;
    }
    report->Entry[0].PortIndex = 0;
    return 1;
}

}  // namespace qhda
