#pragma once
// One argument of CString::Format, taken by type so that a mismatched pattern can never read past what the
// caller passed: a %s given a number prints "(null)", a conversion with no argument left prints nothing.
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/types.h"

struct FormatArg {
    enum class Kind { Signed, Unsigned, Real, Wide, Narrow, Pointer };
    Kind kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
    const char16_t* ws = nullptr;
    const char* ns = nullptr;
    const void* p = nullptr;

    template <class T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    FormatArg(T value)
    {
        using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
        if constexpr (std::is_same_v<U, char16_t> || std::is_same_v<U, wchar_t> || std::is_same_v<U, char>) {
            kind = Kind::Unsigned;
            u = uint64_t(std::make_unsigned_t<U>(value));
        } else if constexpr (std::is_signed_v<U>) {
            kind = Kind::Signed;
            i = int64_t(U(value));
            u = uint64_t(i);
        } else {
            kind = Kind::Unsigned;
            u = uint64_t(U(value));
            i = int64_t(u);
        }
    }
    FormatArg(double value) : kind(Kind::Real), d(value) {}
    FormatArg(float value) : kind(Kind::Real), d(value) {}
    FormatArg(const char16_t* value) : kind(Kind::Wide), ws(value) {}
    FormatArg(const char* value) : kind(Kind::Narrow), ns(value) {}
    FormatArg(const std::u16string& value) : kind(Kind::Wide), ws(value.c_str()) {}
    FormatArg(std::nullptr_t) : kind(Kind::Pointer) {}
    template <class T>
        requires(!std::is_same_v<std::remove_cv_t<T>, char16_t> && !std::is_same_v<std::remove_cv_t<T>, char>)
    FormatArg(T* value) : kind(Kind::Pointer), p(value)
    {
    }
};

// printf-style formatting into UTF-16: flags - + space # 0, width and precision (or *), the size prefixes
// h hh l ll w I I32 I64 z, and the conversions d i u o x X c C s S f F e E g G p %. In this wide form %s
// and %ls take a wide string, %hs and %S a narrow one. Integers without ll or I64 are 32 bits, as the
// 32-bit argument slot of the original calling convention holds.
std::u16string FormatString(std::u16string_view pattern, std::span<const FormatArg> args);
