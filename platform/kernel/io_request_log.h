#pragma once
// One entry of the I/O manager's request log: a request it sent (user-mode device access, Plug and Play,
// power) as it completed.
#include <string>

#include "kernel/io_types.h"
#include "sim/duration.h"

namespace sim {

struct IoRequest {
    uint64_t sequence = 0;
    Ticks time = 0;                     // when it completed
    UCHAR major = 0;
    UCHAR minor = 0;
    ULONG ioControlCode = 0;
    std::u16string device;              // name of the device the path resolved to
    std::u16string fileName;            // the file object's name
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    CCHAR priorityBoost = 0;            // as the completing driver gave it
    KPROCESSOR_MODE requestorMode = 0;
    ULONG processId = 0;                // the sending thread's process; 0 for the system
};

const char* MajorFunctionName(UCHAR major);
const char* PnpMinorName(UCHAR minor);

}  // namespace sim
