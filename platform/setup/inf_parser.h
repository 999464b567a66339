#pragma once
// INF text to InfFile. The syntax: "[name]" starts a section; a line is "key = f1, f2, ..." or
// "f1, f2, ..."; ';' outside quotes starts a comment; a '\' that ends a line (before any comment) joins
// it with the next; "..." quotes keep commas, semicolons, '=' and surrounding blanks, and "" in quotes
// is one '"'; blanks around fields and '=' are trimmed. After the whole file is read, %strkey% in keys
// and fields is replaced from [Strings] ([Strings.0409] wins), in quoted text too; %% is one '%'; an
// unknown %key% stays as written. A replacement is one field's text: its commas do not split it.
//
// Text is UTF-16 LE with its mark, UTF-8 with its mark, or else the ANSI code page (taken as Latin-1).
//
// A malformed file gives its error and line and no InfFile:
//   a non-blank line before the first section: ERROR_EXPECTED_SECTION_NAME;
//   "[" without "]" or with text after it, or an empty name: ERROR_BAD_SECTION_NAME_LINE;
//   a section name over 255 characters: ERROR_SECTION_NAME_TOO_LONG;
//   a quote left open at the end of a line, or a continuation at the end of the file: ERROR_GENERAL_SYNTAX.
#include <memory>
#include <span>
#include <string>

#include "base/types.h"
#include "setup/inf_file.h"

namespace sim {

class FileSystem;
struct AccessToken;

struct InfParseError {
    DWORD code = 0;
    UINT line = 0;              // 1-based; 0 when the file as a whole is at fault
    std::string message;
};

class InfParser {
public:
    static constexpr size_t kMaxSectionName = 255;

    static std::unique_ptr<InfFile> Parse(std::u16string_view text, InfParseError* error);
    static std::unique_ptr<InfFile> ParseBytes(std::span<const BYTE> bytes, InfParseError* error);
    static std::u16string DecodeText(std::span<const BYTE> bytes);
    // Reads and parses a file of the machine; a file that cannot be read gives its Win32 error, line 0.
    static std::unique_ptr<InfFile> Load(FileSystem& files, std::u16string_view path, InfParseError* error,
                                         const AccessToken* caller = nullptr);
};

} // namespace sim
