#pragma once
// The HD Audio bus interface as a function driver sees it on Windows x64: the codec command and
// response words, the transfer record, the stream and converter formats, and the version 0x0100
// interface with its fourteen routines. Sizes and offsets are those of the Windows x64 records.
#include <cstddef>

#include "base/ntstatus.h"
#include "base/types.h"

// Until platform/base carries GUIDs, the interface id is held in a record of the same layout.
namespace sim {
struct InterfaceGuid {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
static_assert(sizeof(InterfaceGuid) == 16);
}  // namespace sim

constexpr sim::InterfaceGuid GUID_HDAUDIO_BUS_INTERFACE = {
    0xD2EAF88B, 0xAB18, 0x41A8, { 0xB6, 0x64, 0x8D, 0x59, 0x21, 0x67, 0x67, 0x1B }
};

constexpr USHORT HDAUDIO_BUS_INTERFACE_VERSION = 0x0100;

// The command word: codec address 31:28, node 27:20 (bit 27 is the indirect flag, so real nodes
// are 7 bits), then either a 12-bit verb with an 8-bit payload or a 4-bit verb with 16 bits.
union HDAUDIO_CODEC_COMMAND {
    struct {
        ULONG Data : 8;
        ULONG VerbId : 12;
        ULONG Node : 8;
        ULONG CodecAddress : 4;
    } Verb8;
    struct {
        ULONG Data : 16;
        ULONG VerbId : 4;
        ULONG Node : 8;
        ULONG CodecAddress : 4;
    } Verb16;
    ULONG Command;
};
static_assert(sizeof(HDAUDIO_CODEC_COMMAND) == 4);

// The response: the codec's 32-bit answer, then the controller's extended word (SDATA_IN line,
// unsolicited flag, FIFO overrun and the valid bit, bit 63 of the whole).
union HDAUDIO_CODEC_RESPONSE {
    struct {
        union {
            struct {
                ULONG Response : 26;
                ULONG Tag : 6;
            } Unsolicited;
            ULONG Response;
        };
        ULONG SDataIn : 4;
        ULONG IsUnsolicitedResponse : 1;
        ULONG : 25;
        ULONG HasFifoOverrun : 1;
        ULONG IsValid : 1;
    };
    ULONGLONG CompleteResponse;
};
static_assert(sizeof(HDAUDIO_CODEC_RESPONSE) == 8);

struct HDAUDIO_CODEC_TRANSFER {
    HDAUDIO_CODEC_COMMAND Output;
    HDAUDIO_CODEC_RESPONSE Input;
};
using PHDAUDIO_CODEC_TRANSFER = HDAUDIO_CODEC_TRANSFER*;
static_assert(sizeof(HDAUDIO_CODEC_TRANSFER) == 16);
static_assert(offsetof(HDAUDIO_CODEC_TRANSFER, Input) == 8);

struct HDAUDIO_STREAM_FORMAT {
    ULONG SampleRate;
    USHORT ValidBitsPerSample;
    USHORT ContainerSize;
    USHORT NumberOfChannels;
};
using PHDAUDIO_STREAM_FORMAT = HDAUDIO_STREAM_FORMAT*;
static_assert(sizeof(HDAUDIO_STREAM_FORMAT) == 12);

// The 16-bit converter format of the stream descriptor and of the codec's verb 2: channels - 1 in
// 3:0, BITS 6:4, rate 14:8 (DIV 10:8, MULT 13:11, 44.1 kHz base 14), non-PCM 15.
union HDAUDIO_CONVERTER_FORMAT {
    struct {
        USHORT NumberOfChannels : 4;
        USHORT BitsPerSample : 3;
        USHORT : 1;
        USHORT SampleRate : 7;
        USHORT StreamType : 1;
    };
    USHORT ConverterFormat;
};
using PHDAUDIO_CONVERTER_FORMAT = HDAUDIO_CONVERTER_FORMAT*;
static_assert(sizeof(HDAUDIO_CONVERTER_FORMAT) == 2);

struct HDAUDIO_DEVICE_INFORMATION {
    USHORT Size;
    USHORT DeviceVersion;
    USHORT DriverVersion;
    USHORT CodecsDetected;
    BOOLEAN IsStripingSupported;
};
using PHDAUDIO_DEVICE_INFORMATION = HDAUDIO_DEVICE_INFORMATION*;
static_assert(sizeof(HDAUDIO_DEVICE_INFORMATION) == 10);

enum HDAUDIO_STREAM_STATE {
    ResetState = 0,
    StopState = 1,
    PauseState = 1,
    RunState = 2,
};

struct _MDL;

using PINTERFACE_REFERENCE = VOID (*)(PVOID Context);
using PINTERFACE_DEREFERENCE = VOID (*)(PVOID Context);

using PHDAUDIO_TRANSFER_COMPLETE_CALLBACK = VOID (*)(HDAUDIO_CODEC_TRANSFER* Transfer, PVOID Context);
using PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK = VOID (*)(HDAUDIO_CODEC_RESPONSE Response, PVOID Context);

using PTRANSFER_CODEC_VERBS = NTSTATUS (*)(PVOID _context, ULONG Count, PHDAUDIO_CODEC_TRANSFER CodecTransfer,
                                           PHDAUDIO_TRANSFER_COMPLETE_CALLBACK Callback, PVOID Context);
using PALLOCATE_CAPTURE_DMA_ENGINE = NTSTATUS (*)(PVOID _context, UCHAR CodecAddress,
                                                  PHDAUDIO_STREAM_FORMAT StreamFormat, PHANDLE Handle,
                                                  PHDAUDIO_CONVERTER_FORMAT ConverterFormat);
using PALLOCATE_RENDER_DMA_ENGINE = NTSTATUS (*)(PVOID _context, PHDAUDIO_STREAM_FORMAT StreamFormat,
                                                 BOOLEAN Stripe, PHANDLE Handle,
                                                 PHDAUDIO_CONVERTER_FORMAT ConverterFormat);
using PCHANGE_BANDWIDTH_ALLOCATION = NTSTATUS (*)(PVOID _context, HANDLE Handle,
                                                  PHDAUDIO_STREAM_FORMAT StreamFormat,
                                                  PHDAUDIO_CONVERTER_FORMAT ConverterFormat);
using PALLOCATE_DMA_BUFFER = NTSTATUS (*)(PVOID _context, HANDLE Handle, SIZE_T RequestedBufferSize,
                                          _MDL** BufferMdl, PSIZE_T AllocatedBufferSize, PUCHAR StreamId,
                                          PULONG FifoSize);
using PFREE_DMA_BUFFER = NTSTATUS (*)(PVOID _context, HANDLE Handle);
using PFREE_DMA_ENGINE = NTSTATUS (*)(PVOID _context, HANDLE Handle);
using PSET_DMA_ENGINE_STATE = NTSTATUS (*)(PVOID _context, HDAUDIO_STREAM_STATE StreamState,
                                           ULONG NumberOfHandles, PHANDLE Handles);
using PGET_WALL_CLOCK_REGISTER = VOID (*)(PVOID _context, PULONG* Wallclock);
using PGET_LINK_POSITION_REGISTER = NTSTATUS (*)(PVOID _context, HANDLE Handle, PULONG* Position);
using PREGISTER_EVENT_CALLBACK = NTSTATUS (*)(PVOID _context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK Routine,
                                              PVOID Context, PUCHAR Tag);
using PUNREGISTER_EVENT_CALLBACK = NTSTATUS (*)(PVOID _context, UCHAR Tag);
using PGET_DEVICE_INFORMATION = NTSTATUS (*)(PVOID _context, PHDAUDIO_DEVICE_INFORMATION DeviceInformation);
using PGET_RESOURCE_INFORMATION = VOID (*)(PVOID _context, PUCHAR CodecAddress, PUCHAR FunctionGroupStartNode);

// The interface header (size, version, context, reference, dereference) followed by the routines in
// the order the driver's function table relies on.
struct HDAUDIO_BUS_INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PTRANSFER_CODEC_VERBS TransferCodecVerbs;
    PALLOCATE_CAPTURE_DMA_ENGINE AllocateCaptureDmaEngine;
    PALLOCATE_RENDER_DMA_ENGINE AllocateRenderDmaEngine;
    PCHANGE_BANDWIDTH_ALLOCATION ChangeBandwidthAllocation;
    PALLOCATE_DMA_BUFFER AllocateDmaBuffer;
    PFREE_DMA_BUFFER FreeDmaBuffer;
    PFREE_DMA_ENGINE FreeDmaEngine;
    PSET_DMA_ENGINE_STATE SetDmaEngineState;
    PGET_WALL_CLOCK_REGISTER GetWallClockRegister;
    PGET_LINK_POSITION_REGISTER GetLinkPositionRegister;
    PREGISTER_EVENT_CALLBACK RegisterEventCallback;
    PUNREGISTER_EVENT_CALLBACK UnregisterEventCallback;
    PGET_DEVICE_INFORMATION GetDeviceInformation;
    PGET_RESOURCE_INFORMATION GetResourceInformation;
};
using PHDAUDIO_BUS_INTERFACE = HDAUDIO_BUS_INTERFACE*;
static_assert(sizeof(HDAUDIO_BUS_INTERFACE) == 144);
static_assert(offsetof(HDAUDIO_BUS_INTERFACE, Context) == 8);
static_assert(offsetof(HDAUDIO_BUS_INTERFACE, TransferCodecVerbs) == 32);
static_assert(offsetof(HDAUDIO_BUS_INTERFACE, GetResourceInformation) == 136);
