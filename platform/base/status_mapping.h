#pragma once
// NTSTATUS to Win32 error, as the system maps a driver's completion status into GetLastError.
#include <array>
#include <optional>

#include "base/ntstatus.h"
#include "base/win32_error.h"

namespace sim {

struct StatusMapping {
    NTSTATUS status;
    DWORD error;
};

// Every code of ntstatus.h that does not map through the rules below has a row here.
constexpr StatusMapping kStatusToDosError[] = {
    { .status = STATUS_PENDING,                    .error = ERROR_IO_PENDING },
    { .status = STATUS_MORE_ENTRIES,               .error = ERROR_MORE_DATA },
    { .status = STATUS_OBJECT_NAME_EXISTS,         .error = ERROR_ALREADY_EXISTS },
    { .status = STATUS_BUFFER_OVERFLOW,            .error = ERROR_MORE_DATA },
    { .status = STATUS_NO_MORE_FILES,              .error = ERROR_NO_MORE_FILES },
    { .status = STATUS_DEVICE_BUSY,                .error = ERROR_BUSY },
    { .status = STATUS_NO_MORE_ENTRIES,            .error = ERROR_NO_MORE_ITEMS },
    { .status = STATUS_UNSUCCESSFUL,               .error = ERROR_GEN_FAILURE },
    { .status = STATUS_NOT_IMPLEMENTED,            .error = ERROR_INVALID_FUNCTION },
    { .status = STATUS_INVALID_INFO_CLASS,         .error = ERROR_INVALID_PARAMETER },
    { .status = STATUS_INFO_LENGTH_MISMATCH,       .error = ERROR_BAD_LENGTH },
    { .status = STATUS_ACCESS_VIOLATION,           .error = ERROR_NOACCESS },
    { .status = STATUS_INVALID_HANDLE,             .error = ERROR_INVALID_HANDLE },
    { .status = STATUS_INVALID_PARAMETER,          .error = ERROR_INVALID_PARAMETER },
    { .status = STATUS_NO_SUCH_DEVICE,             .error = ERROR_FILE_NOT_FOUND },
    { .status = STATUS_NO_SUCH_FILE,               .error = ERROR_FILE_NOT_FOUND },
    { .status = STATUS_INVALID_DEVICE_REQUEST,     .error = ERROR_INVALID_FUNCTION },
    { .status = STATUS_END_OF_FILE,                .error = ERROR_HANDLE_EOF },
    { .status = STATUS_MORE_PROCESSING_REQUIRED,   .error = ERROR_MORE_DATA },
    { .status = STATUS_NO_MEMORY,                  .error = ERROR_NOT_ENOUGH_MEMORY },
    { .status = STATUS_ACCESS_DENIED,              .error = ERROR_ACCESS_DENIED },
    { .status = STATUS_BUFFER_TOO_SMALL,           .error = ERROR_INSUFFICIENT_BUFFER },
    { .status = STATUS_OBJECT_TYPE_MISMATCH,       .error = ERROR_INVALID_HANDLE },
    { .status = STATUS_INVALID_PARAMETER_MIX,      .error = ERROR_INVALID_PARAMETER },
    { .status = STATUS_OBJECT_NAME_INVALID,        .error = ERROR_INVALID_NAME },
    { .status = STATUS_OBJECT_NAME_NOT_FOUND,      .error = ERROR_FILE_NOT_FOUND },
    { .status = STATUS_OBJECT_NAME_COLLISION,      .error = ERROR_ALREADY_EXISTS },
    { .status = STATUS_OBJECT_PATH_INVALID,        .error = ERROR_BAD_PATHNAME },
    { .status = STATUS_OBJECT_PATH_NOT_FOUND,      .error = ERROR_PATH_NOT_FOUND },
    { .status = STATUS_OBJECT_PATH_SYNTAX_BAD,     .error = ERROR_BAD_PATHNAME },
    { .status = STATUS_DATA_ERROR,                 .error = ERROR_CRC },
    { .status = STATUS_SHARING_VIOLATION,          .error = ERROR_SHARING_VIOLATION },
    { .status = STATUS_MUTANT_NOT_OWNED,           .error = ERROR_NOT_OWNER },
    { .status = STATUS_DELETE_PENDING,             .error = ERROR_ACCESS_DENIED },
    { .status = STATUS_PRIVILEGE_NOT_HELD,         .error = ERROR_PRIVILEGE_NOT_HELD },
    { .status = STATUS_RESOURCE_DATA_NOT_FOUND,    .error = ERROR_RESOURCE_DATA_NOT_FOUND },
    { .status = STATUS_RESOURCE_TYPE_NOT_FOUND,    .error = ERROR_RESOURCE_TYPE_NOT_FOUND },
    { .status = STATUS_RESOURCE_NAME_NOT_FOUND,    .error = ERROR_RESOURCE_NAME_NOT_FOUND },
    { .status = STATUS_INTEGER_OVERFLOW,           .error = ERROR_ARITHMETIC_OVERFLOW },
    { .status = STATUS_INSUFFICIENT_RESOURCES,     .error = ERROR_NO_SYSTEM_RESOURCES },
    { .status = STATUS_DEVICE_NOT_CONNECTED,       .error = ERROR_DEVICE_NOT_CONNECTED },
    { .status = STATUS_DEVICE_NOT_READY,           .error = ERROR_NOT_READY },
    { .status = STATUS_ILLEGAL_FUNCTION,           .error = ERROR_INVALID_FUNCTION },
    { .status = STATUS_IO_TIMEOUT,                 .error = ERROR_SEM_TIMEOUT },
    { .status = STATUS_NOT_SUPPORTED,              .error = ERROR_NOT_SUPPORTED },
    { .status = STATUS_DEVICE_DOES_NOT_EXIST,      .error = ERROR_DEV_NOT_EXIST },
    { .status = STATUS_CANT_WAIT,                  .error = ERROR_CANT_WAIT },
    { .status = STATUS_INTERNAL_ERROR,             .error = ERROR_INTERNAL_ERROR },
    { .status = STATUS_INVALID_USER_BUFFER,        .error = ERROR_INVALID_USER_BUFFER },
    { .status = STATUS_NAME_TOO_LONG,              .error = ERROR_FILENAME_EXCED_RANGE },
    { .status = STATUS_CANCELLED,                  .error = ERROR_OPERATION_ABORTED },
    { .status = STATUS_CANNOT_DELETE,              .error = ERROR_ACCESS_DENIED },
    { .status = STATUS_REGISTRY_CORRUPT,           .error = ERROR_REGISTRY_CORRUPT },
    { .status = STATUS_REGISTRY_IO_FAILED,         .error = ERROR_REGISTRY_IO_FAILED },
    { .status = STATUS_KEY_DELETED,                .error = ERROR_KEY_DELETED },
    { .status = STATUS_KEY_HAS_CHILDREN,           .error = ERROR_KEY_HAS_CHILDREN },
    { .status = STATUS_CHILD_MUST_BE_VOLATILE,     .error = ERROR_CHILD_MUST_BE_VOLATILE },
    { .status = STATUS_DEVICE_CONFIGURATION_ERROR, .error = ERROR_INVALID_PARAMETER },
    { .status = STATUS_INVALID_DEVICE_STATE,       .error = ERROR_BAD_COMMAND },
    { .status = STATUS_INVALID_BUFFER_SIZE,        .error = ERROR_INVALID_USER_BUFFER },
    { .status = STATUS_NOT_FOUND,                  .error = ERROR_NOT_FOUND },
    { .status = STATUS_NO_MATCH,                   .error = ERROR_NO_MATCH },
    { .status = STATUS_DEVICE_REMOVED,             .error = ERROR_DEVICE_REMOVED },
};

constexpr bool StatusesAreUnique(const auto& table)
{
    for (size_t i = 0; i < std::size(table); ++i) {
        for (size_t j = i + 1; j < std::size(table); ++j) {
            if (table[i].status == table[j].status) {
                return false;
            }
        }
    }
    return true;
}
static_assert(StatusesAreUnique(kStatusToDosError));

// Rules before the table: a value with a clear upper word is already a Win32 code (STATUS_WAIT_n,
// STATUS_TIMEOUT = WAIT_TIMEOUT, STATUS_ABANDONED_WAIT_0 = ERROR_WAIT_NO_CHILDREN), except the few success
// codes the table names; a customer code (bit 29) passes through unchanged; an HRESULT-style code of the
// Win32 facility (0x8007xxxx, 0xC007xxxx) carries its error in the low word. Anything else without a row
// is ERROR_MR_MID_NOT_FOUND.
constexpr DWORD NtStatusToDosError(NTSTATUS status)
{
    for (const StatusMapping& row : kStatusToDosError) {
        if (row.status == status) {
            return row.error;
        }
    }
    const ULONG code = ULONG(status);
    if ((code & 0xFFFF0000u) == 0 || (code & 0x20000000u) != 0) {
        return code;
    }
    if ((code & 0xFFFF0000u) == 0x80070000u || (code & 0xFFFF0000u) == 0xC0070000u) {
        return code & 0xFFFFu;
    }
    return ERROR_MR_MID_NOT_FOUND;
}

static_assert(NtStatusToDosError(STATUS_SUCCESS) == ERROR_SUCCESS);
static_assert(NtStatusToDosError(STATUS_TIMEOUT) == WAIT_TIMEOUT);

} // namespace sim

inline ULONG RtlNtStatusToDosError(NTSTATUS status) { return sim::NtStatusToDosError(status); }
