#pragma once
// Command lines as Windows reads them. SplitCommandLine follows the runtime's argv rules: blanks separate
// arguments outside quotes; 2n backslashes before a quote give n backslashes and the quote toggles quoting;
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; "" inside quotes is a quote.
//
// ResolveProgram is CreateProcess's search when no application name is given: a quoted first token is the
// program; an unquoted one containing blanks is tried prefix by prefix at each blank ("C:\Program.exe",
// then "C:\Program Files\...") until a file exists; a name without an extension gets ".exe"; a name without
// a folder is looked for in the application's folder, the current folder, System32, the Windows folder and
// then the PATH folders, in that order.
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace sim {

class FileSystem;

std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

struct ProgramSearch {
    std::u16string applicationFolder;       // the calling program's folder
    std::u16string currentFolder;
    std::vector<std::u16string> path;       // PATH, in order
};

struct ResolvedProgram {
    DWORD error = 0;                        // ERROR_FILE_NOT_FOUND when nothing matched
    std::u16string path;                    // the program file found, as the file system spells it
    std::u16string arguments;               // the rest of the line after the program's token
};

ResolvedProgram ResolveProgram(const FileSystem& files, std::u16string_view commandLine, const ProgramSearch& search);

} // namespace sim
