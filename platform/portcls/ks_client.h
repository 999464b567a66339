#pragma once
// Kernel streaming as a client driver uses another device's filter: the request codes, pin creation
// relative to an open filter, and synchronous device controls on a file object. Both calls run at
// PASSIVE_LEVEL.
#include "kernel/io_types.h"
#include <vector>

#include "portcls/ks_records.h"

constexpr ULONG IOCTL_KS_PROPERTY = CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_WRITE_STREAM = CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS);
constexpr ULONG IOCTL_KS_READ_STREAM = CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS);
static_assert(IOCTL_KS_PROPERTY == 0x002F0003 && IOCTL_KS_WRITE_STREAM == 0x002F8013 &&
              IOCTL_KS_READ_STREAM == 0x002F4017);

// Creates a pin on the filter that FilterHandle (a kernel handle) opened. Connect is followed directly by
// its KSDATAFORMAT (FormatSize bytes). The create goes to the filter's device, relative to its file
// object, with the file name "{KSNAME_Pin}\" and the connect request and format packed after it.
NTSTATUS KsCreatePin(HANDLE FilterHandle, PKSPIN_CONNECT Connect, ACCESS_MASK DesiredAccess,
                     PHANDLE ConnectionHandle);

// Sends IoControl to the device of FileObject (IoGetRelatedDeviceObject) and waits for it. METHOD_NEITHER
// codes pass the buffers as they are. *BytesReturned gets the request's Information.
NTSTATUS KsSynchronousIoControlDevice(PFILE_OBJECT FileObject, KPROCESSOR_MODE RequestorMode, ULONG IoControl,
                                      PVOID InBuffer, ULONG InSize, PVOID OutBuffer, ULONG OutSize,
                                      PULONG BytesReturned);

namespace sim {

// The connect request and format a pin create carries in its file name; false when the name is not one
// (a filter open).
bool ReadPinCreateName(const UNICODE_STRING& fileName, std::vector<BYTE>* request);

}  // namespace sim
