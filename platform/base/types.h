#pragma once
// Windows x64 (LLP64) widths on an LP64 host. ULONG and LONG are 32 bits here, never the host's long.
#include <cstddef>
#include <cstdint>

using UCHAR = uint8_t;
using BYTE = uint8_t;
using CHAR = char;
using BOOLEAN = uint8_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using SHORT = int16_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using INT = int32_t;
using BOOL = int32_t;
using ULONG64 = uint64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using LONG64 = int64_t;
using LONGLONG = int64_t;
using ULONG_PTR = uint64_t;
using LONG_PTR = int64_t;
using SIZE_T = uint64_t;
using SSIZE_T = int64_t;
using DWORD_PTR = uint64_t;
using UINT_PTR = uint64_t;
using INT_PTR = int64_t;
using WCHAR = char16_t;
using VOID = void;
using PVOID = void*;
using HANDLE = void*;
using NTSTATUS = int32_t;
using KIRQL = UCHAR;
using KPRIORITY = LONG;
using KAFFINITY = ULONG_PTR;
using ACCESS_MASK = ULONG;

using PUCHAR = UCHAR*;
using PBYTE = BYTE*;
using PUSHORT = USHORT*;
using PULONG = ULONG*;
using PLONG = LONG*;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PSTR = char*;
using PCSTR = const char*;
using LPSTR = char*;
using LPCSTR = const char*;
using PHANDLE = HANDLE*;
using PKIRQL = KIRQL*;
using PULONG_PTR = ULONG_PTR*;
using PSIZE_T = SIZE_T*;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
};

static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(WCHAR) == 2);
static_assert(sizeof(ULONG_PTR) == 8 && sizeof(PVOID) == 8 && sizeof(LARGE_INTEGER) == 8);

// A pointer cut to its low 32 bits (whole for a 32-bit program's pointers) and back.
inline ULONG PtrToUlong(const void* p) { return ULONG(reinterpret_cast<ULONG_PTR>(p)); }
inline PVOID UlongToPtr(ULONG address) { return reinterpret_cast<PVOID>(ULONG_PTR(address)); }
