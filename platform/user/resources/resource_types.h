#pragma once
// Module and resource types: module handles, resource handles, type and name identifiers, languages and the
// fixed part of a version resource.
#include "user/gdi/gdi_types.h"

QHDA_DECLARE_HANDLE(HINSTANCE);
using HMODULE = HINSTANCE;
QHDA_DECLARE_HANDLE(HRSRC);
using LANGID = WORD;

// A resource type or name is a pointer to a string or an integer below 0x10000 in the pointer's place.
inline LPWSTR MAKEINTRESOURCEW(ULONG_PTR id) { return reinterpret_cast<LPWSTR>(ULONG_PTR(WORD(id))); }
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

constexpr WORD MAKELANGID(WORD primary, WORD sub) { return WORD((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(WORD lang) { return WORD(lang & 0x3FF); }
constexpr WORD SUBLANGID(WORD lang) { return WORD(lang >> 10); }
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;

constexpr ULONG_PTR RT_CURSOR = 1;
constexpr ULONG_PTR RT_BITMAP = 2;
constexpr ULONG_PTR RT_ICON = 3;
constexpr ULONG_PTR RT_MENU = 4;
constexpr ULONG_PTR RT_DIALOG = 5;
constexpr ULONG_PTR RT_STRING = 6;
constexpr ULONG_PTR RT_ACCELERATOR = 9;
constexpr ULONG_PTR RT_RCDATA = 10;
constexpr ULONG_PTR RT_GROUP_CURSOR = 12;
constexpr ULONG_PTR RT_GROUP_ICON = 14;
constexpr ULONG_PTR RT_VERSION = 16;
constexpr ULONG_PTR RT_MANIFEST = 24;

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_MONOCHROME = 0x0001;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
constexpr UINT LR_SHARED = 0x8000;

constexpr ULONG_PTR IDI_APPLICATION = 32512;
constexpr ULONG_PTR IDC_ARROW = 32512;
constexpr ULONG_PTR IDC_IBEAM = 32513;
constexpr ULONG_PTR IDC_WAIT = 32514;
constexpr ULONG_PTR IDC_CROSS = 32515;
constexpr ULONG_PTR IDC_SIZEALL = 32646;
constexpr ULONG_PTR IDC_NO = 32648;
constexpr ULONG_PTR IDC_HAND = 32649;
constexpr ULONG_PTR IDC_APPSTARTING = 32650;

constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;                           // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
