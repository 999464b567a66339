#include "user/process/rundll_host.h"

#include <vector>

#include "user/process/win_modules.h"

struct HWND__;

namespace sim {

namespace {

constexpr int kShowDefault = 10;            // SW_SHOWDEFAULT

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The text past the first token (quoted or not) and the blanks after it.
std::u16string_view PastProgram(std::u16string_view line)
{
    size_t at = 0;
    if (!line.empty() && line[0] == u'"') {
        const size_t close = line.find(u'"', 1);
        at = close == std::u16string_view::npos ? line.size() : close + 1;
    }
    while (at < line.size() && !IsBlank(line[at])) {
        ++at;
    }
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    return line.substr(at);
}

std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(c < 0x100 ? char(c) : '?');
    }
    return out;
}

}  // namespace

bool ParseRunDllCommand(std::u16string_view commandLine, RunDllCommand* command)
{
    std::u16string_view rest = PastProgram(commandLine);
    const size_t comma = rest.find(u',');
    if (comma == std::u16string_view::npos || comma == 0) {
        return false;
    }
    std::u16string_view library = rest.substr(0, comma);
    if (library.size() >= 2 && library.front() == u'"' && library.back() == u'"') {
        library = library.substr(1, library.size() - 2);
    }
    rest = rest.substr(comma + 1);
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) {
        ++end;
    }
    command->library = std::u16string(library);
    command->exportName = Narrow(rest.substr(0, end));
    while (end < rest.size() && IsBlank(rest[end])) {
        ++end;
    }
    command->rest = Narrow(rest.substr(end));
    return !command->exportName.empty();
}

DWORD RunDllMain(std::u16string_view commandLine)
{
    RunDllCommand command;
    if (!ParseRunDllCommand(commandLine, &command)) {
        return 1;
    }
    HMODULE library = LoadLibraryW(command.library.c_str());
    if (library == nullptr) {
        return 1;
    }
    using Entry = void (*)(HWND__*, HMODULE, char*, int);
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, command.exportName.c_str())));
    if (entry == nullptr) {
        FreeLibrary(library);
        return 1;
    }
    std::vector<char> rest(command.rest.begin(), command.rest.end());
    rest.push_back('\0');
    entry(nullptr, library, rest.data(), kShowDefault);
    FreeLibrary(library);
    return 0;
}

}  // namespace sim
