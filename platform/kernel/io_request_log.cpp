#include "kernel/io_request_log.h"

namespace sim {

const char* MajorFunctionName(UCHAR major)
{
    switch (major) {
    case IRP_MJ_CREATE: return "create";
    case IRP_MJ_CLOSE: return "close";
    case IRP_MJ_READ: return "read";
    case IRP_MJ_WRITE: return "write";
    case IRP_MJ_FLUSH_BUFFERS: return "flush";
    case IRP_MJ_DEVICE_CONTROL: return "device-control";
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: return "internal-device-control";
    case IRP_MJ_SHUTDOWN: return "shutdown";
    case IRP_MJ_CLEANUP: return "cleanup";
    case IRP_MJ_POWER: return "power";
    case IRP_MJ_SYSTEM_CONTROL: return "system-control";
    case IRP_MJ_PNP: return "pnp";
    default: return "?";
    }
}

const char* PnpMinorName(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_START_DEVICE: return "start";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "query-remove";
    case IRP_MN_REMOVE_DEVICE: return "remove";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "cancel-remove";
    case IRP_MN_STOP_DEVICE: return "stop";
    case IRP_MN_QUERY_STOP_DEVICE: return "query-stop";
    case IRP_MN_CANCEL_STOP_DEVICE: return "cancel-stop";
    case IRP_MN_QUERY_DEVICE_RELATIONS: return "query-relations";
    case IRP_MN_QUERY_INTERFACE: return "query-interface";
    case IRP_MN_QUERY_CAPABILITIES: return "query-capabilities";
    case IRP_MN_SURPRISE_REMOVAL: return "surprise-removal";
    default: return "?";
    }
}

}  // namespace sim
