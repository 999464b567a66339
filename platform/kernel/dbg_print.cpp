#include "kernel/dbg_print.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kernel/debug_log.h"
#include "sim/context.h"

namespace {
ULONG Print(const char* service, PCSTR format, va_list args)
{
    sim::Context& ctx = sim::RequireContext(service);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        return ULONG(STATUS_INVALID_PARAMETER);
    }
    std::vector<char> text(size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    ctx.Service<sim::DebugLog>().Append(std::string_view(text.data(), size_t(length)));
    return ULONG(STATUS_SUCCESS);
}
}  // namespace

ULONG DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    ULONG status = Print("DbgPrint", Format, args);
    va_end(args);
    return status;
}

ULONG DbgPrintEx(ULONG, ULONG, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    ULONG status = Print("DbgPrintEx", Format, args);
    va_end(args);
    return status;
}
