#pragma once
// The effects panel's compiled resources (QEFX.rc), for the module loader.
#include <span>

std::span<const unsigned char> QefxRes();
