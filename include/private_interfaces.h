#pragma once
// The driver's private device interfaces: classes, reference strings and the global link. Requests are
// routed by the name a handle was opened with (a backslash and the reference string, compared without
// case), never by the class. The codes each name serves are in private_codes.h.
#include "base/guid.h"
#include "base/types.h"
#include "private_codes.h"

namespace qhda {

constexpr GUID IntAzAudPrivateInterfaceGuid = sim::GuidFromString("{86841137-ED8E-4D97-9975-F2ED56B4430E}");
constexpr GUID QtraPelorinInterfaceGuid = sim::GuidFromString("{CA89B949-D7BF-48DD-BB06-F40EBC29C5F6}");
constexpr GUID QtraOrvenzaInterfaceGuid = sim::GuidFromString("{54C9343C-2A17-42E8-B4FD-9F9DA27B94D6}");
// Served from Windows Vista on by an outside audio effects component, not by QHDA64: the effects panel's
// per-endpoint effect records (EndpointEffectRecord, private_records.h).
constexpr GUID QtraEffectsInterfaceGuid = sim::GuidFromString("{D038B01C-A9A3-49CB-9EC6-E35F47536A63}");

constexpr WCHAR kIntAzAudPrivateReference[] = u"IntAzAudPrivateInterface";
constexpr WCHAR kQtraPelorinReference[] = u"QtraPelorinInterface";
constexpr WCHAR kQtraOrvenzaReference[] = u"QtraOrvenzaInterface";
constexpr WCHAR kMicMuteReference[] = u"MicMuteInterface";      // reached through the global link only

// Kernel name of the global link to the physical device, and the form a program opens.
constexpr WCHAR kGlobalLinkName[] = u"\\DosDevices\\Global\\QtraAudioDevice";
constexpr WCHAR kGlobalLinkUserPath[] = u"\\\\.\\QtraAudioDevice";

}  // namespace qhda
