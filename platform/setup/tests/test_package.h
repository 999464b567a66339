#pragma once
// A small driver package for the installer's tests: an INF with a co-installer, a driver service, settings
// and a program, and the files it names.
#include <string_view>

namespace setup_test {

constexpr std::u16string_view kHardwareId = u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001&REV_1000";
constexpr std::u16string_view kInstanceId = u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001&REV_1000\\4&2b3c4d5e&0&0001";

constexpr std::string_view kTestInf = R"([Version]
Signature   = "$Windows NT$"
Class       = MEDIA
ClassGuid   = {4d36e96c-e325-11ce-bfc1-08002be10318}
Provider    = %Provider%
DriverVer   = 06/01/2026,6.0.1.42

[SourceDisksNames]
1 = %Disk%

[SourceDisksFiles]
testdrv.sys = 1
testco.dll  = 1

[DestinationDirs]
DefaultDestDir = 12
CoFiles        = 11

[Manufacturer]
%Provider% = Models, NTamd64

[Models.NTamd64]
%Desc% = TestDrv, HDAUDIO\FUNC_01&VEN_5154&DEV_7640&SUBSYS_51540001

[TestDrv.NTamd64]
CopyFiles = @testdrv.sys
AddReg    = TestDrv.Settings

[TestDrv.Settings]
HKR,Settings,Gain,0x10001,3
HKR,,SetupParameters,,"mode=quiet"

[TestDrv.NTamd64.HW]
AddReg = TestDrv.Hw

[TestDrv.Hw]
HKR,,PinMask,0x10001,0x5

[TestDrv.NTamd64.CoInstallers]
CopyFiles = CoFiles
AddReg    = TestDrv.CoReg

[CoFiles]
testco.dll

[TestDrv.CoReg]
HKR,,CoInstallers32,0x10000,"testco.dll,TestCoInstaller"

[TestDrv.NTamd64.Services]
AddService = testdrv, 0x00000002, TestDrv.Service

[TestDrv.Service]
ServiceType   = 1
StartType     = 3
ErrorControl  = 1
ServiceBinary = %12%\testdrv.sys

[Strings]
Provider = "Quintora"
Disk     = "Test package"
Desc     = "Test Speakers"
)";

} // namespace setup_test
