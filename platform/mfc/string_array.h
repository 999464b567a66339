#pragma once
// The two array instances the programs name.
#include "mfc/c_array.h"
#include "mfc/c_string.h"

class CStringArray : public CArray<CString, LPCWSTR> {};
class CPtrArray : public CArray<void*, void*> {};
