#pragma once
// The driver's private device interfaces: classes, reference strings, the global link, and the request
// codes of IntAzAudPrivateInterface. Requests are routed by the name a handle was opened with (a
// backslash and the reference string, compared without case), never by the class.
#include "base/guid.h"
#include "base/types.h"

namespace qhda {

constexpr GUID IntAzAudPrivateInterfaceGuid = sim::GuidFromString("{86841137-ED8E-4D97-9975-F2ED56B4430E}");
constexpr GUID QtraPelorinInterfaceGuid = sim::GuidFromString("{CA89B949-D7BF-48DD-BB06-F40EBC29C5F6}");
constexpr GUID QtraOrvenzaInterfaceGuid = sim::GuidFromString("{54C9343C-2A17-42E8-B4FD-9F9DA27B94D6}");

constexpr WCHAR kIntAzAudPrivateReference[] = u"IntAzAudPrivateInterface";
constexpr WCHAR kQtraPelorinReference[] = u"QtraPelorinInterface";
constexpr WCHAR kQtraOrvenzaReference[] = u"QtraOrvenzaInterface";
constexpr WCHAR kMicMuteReference[] = u"MicMuteInterface";      // reached through the global link only

// Kernel name of the global link to the physical device, and the form a program opens.
constexpr WCHAR kGlobalLinkName[] = u"\\DosDevices\\Global\\QtraAudioDevice";
constexpr WCHAR kGlobalLinkUserPath[] = u"\\\\.\\QtraAudioDevice";

constexpr ULONG IOCTL_AZAUD_GET_PRIVATE_INFO = 0x1D6000;
constexpr ULONG IOCTL_AZAUD_GET_PRIVATE_SETTINGS = 0x1D6004;
constexpr ULONG IOCTL_AZAUD_SET_PRIVATE_SETTINGS = 0x1DA008;

constexpr ULONG IOCTL_ECHOMERE_GET_JACK_STATUS = 0x220438;
constexpr ULONG IOCTL_ECHOMERE_SEND_CODEC_VERBS = 0x221004;

}  // namespace qhda
