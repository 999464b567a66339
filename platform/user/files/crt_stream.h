#pragma once
// A C runtime stream (what fopen hands back) on the machine's file system. Text mode translates as the
// Windows runtime does: "\n" is written as "\r\n", and "\r\n" reads back as "\n" (a lone "\r" stays).
// Modes: "r", "w", "a", each with an optional "+", and "t" or "b"; text is the default.
#include <memory>
#include <string>
#include <string_view>

#include "base/types.h"

namespace sim {

class FileSystem;
class OpenFile;

class CrtStream {
public:
    // Null with *error set (ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER for a bad
    // mode, ...). The runtime opens with read and write sharing, as fopen does.
    static std::unique_ptr<CrtStream> Open(FileSystem& files, std::u16string_view path, std::string_view mode,
                                           DWORD* error);
    ~CrtStream();

    // fgets: at most size - 1 characters, up to and including a newline, then a terminator. Null at the end
    // of the file with nothing read.
    char* Gets(char* buffer, int size);
    int Puts(std::string_view text);               // fputs: >= 0, or -1 (EOF) on failure
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool AtEnd() const { return m_eof; }
    bool Binary() const { return m_binary; }

private:
    CrtStream(std::shared_ptr<OpenFile> file, bool binary, bool append);
    int ReadByte();                                  // -1 at the end
    void UnreadByte() { --m_pushback; }

    std::shared_ptr<OpenFile> m_file;
    bool m_binary;
    bool m_append;
    bool m_eof = false;
    int m_pushback = 0;                              // bytes to step back before the next read
};

} // namespace sim
