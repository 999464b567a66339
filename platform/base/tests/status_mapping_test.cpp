#include "base/status_mapping.h"

#include <gtest/gtest.h>

namespace {

struct MapCase { NTSTATUS status; DWORD error; };
constexpr MapCase kCases[] = {
    { STATUS_SUCCESS, ERROR_SUCCESS },
    { STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER },
    { STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER },
    { STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE },
    { STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED },
    { STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER },
    { STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA },
    { STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES },
    { STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND },
    { STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED },
    { STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE },
    { STATUS_TIMEOUT, WAIT_TIMEOUT },
    { STATUS_PENDING, ERROR_IO_PENDING },
    { STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS },
    { STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED },
    { STATUS_KEY_DELETED, ERROR_KEY_DELETED },
    { STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION },
    { STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED },
    { STATUS_NOT_FOUND, ERROR_NOT_FOUND },
    { STATUS_CANCELLED, ERROR_OPERATION_ABORTED },
    { STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT },
    { STATUS_WAIT_1, 1 },                                            // already a Win32 value
    { NTSTATUS(0xE0000226u), ERROR_DI_POSTPROCESSING_REQUIRED },     // customer code passes through
    { NTSTATUS(0x80070005u), ERROR_ACCESS_DENIED },                  // Win32 facility carries the error
    { NTSTATUS(0xC0DE0001u), ERROR_MR_MID_NOT_FOUND },
};

TEST(StatusMapping, MapsAsTheSystemDoes)
{
    for (const MapCase& c : kCases) {
        EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error) << std::hex << ULONG(c.status);
    }
}

TEST(StatusMapping, EveryErrorStatusHasARealMapping)
{
    // An error code of ntstatus.h that falls to ERROR_MR_MID_NOT_FOUND means a row is missing.
    for (const sim::StatusMapping& row : sim::kStatusToDosError) {
        EXPECT_NE(row.error, ERROR_MR_MID_NOT_FOUND);
        if (NT_ERROR(row.status) || NT_WARNING(row.status)) {
            EXPECT_NE(row.error, ERROR_SUCCESS) << std::hex << ULONG(row.status);
        }
    }
}

TEST(StatusMapping, OverflowIsAWarningNotSuccess)
{
    EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));
    EXPECT_TRUE(NT_SUCCESS(STATUS_TIMEOUT));
    EXPECT_NE(RtlNtStatusToDosError(STATUS_BUFFER_OVERFLOW), ERROR_SUCCESS);
}

} // namespace
