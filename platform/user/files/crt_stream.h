#pragma once
// A C runtime stream (what fopen hands back) on the machine's file system. Text mode translates as the
// Windows runtime does: "\n" is written as "\r\n", and "\r\n" reads back as "\n" (a lone "\r" stays).
// Modes: "r", "w", "a", each with an optional "+", and "t" or "b"; text is the default.
#include <cstdarg>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"
#include "user/files/file_system.h"

namespace sim {

class OpenFile;

class CrtStream {
public:
    // What a mode string asks of the open and of the stream.
    struct Mode {
        FileOpenRequest request;
        bool binary = false;
        bool append = false;
    };
    // Nothing for a mode the runtime refuses.
    static std::optional<Mode> ParseMode(std::string_view mode);
    // A stream on a file opened as `mode.request` asks (the C runtime's streams on its own handles).
    static std::unique_ptr<CrtStream> Attach(std::shared_ptr<OpenFile> file, const Mode& mode);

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
    int VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // fread: up to `size` bytes (text mode reads "\r\n" as "\n"); fewer at the end of the file, which sets
    // the end flag.
    size_t Read(BYTE* buffer, size_t size);
    // _fseeki64 with SEEK_SET, SEEK_CUR or SEEK_END: false for another origin or a position before the start.
    // A seek clears the end flag.
    bool Seek(LONGLONG offset, int origin);
    LONGLONG Tell() const;                           // _ftelli64: the byte position in the file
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
