#include "user/files/crt_stream.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/win32_error.h"
#include "user/files/file_system.h"
#include "user/files/open_file.h"

namespace sim {

std::optional<CrtStream::Mode> CrtStream::ParseMode(std::string_view mode)
{
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        return std::nullopt;
    }
    bool plus = false, binary = false;
    for (char c : mode.substr(1)) {
        if (c == '+') {
            plus = true;
        } else if (c == 'b') {
            binary = true;
        } else if (c != 't') {
            return std::nullopt;
        }
    }
    FileOpenRequest request { .share = FILE_SHARE_READ | FILE_SHARE_WRITE };
    switch (mode[0]) {
    case 'r':
        request.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        request.disposition = OPEN_EXISTING;
        break;
    case 'w':
        request.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        request.disposition = CREATE_ALWAYS;
        break;
    default:
        request.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        request.disposition = OPEN_ALWAYS;
        break;
    }
    return Mode { .request = request, .binary = binary, .append = mode[0] == 'a' };
}

std::unique_ptr<CrtStream> CrtStream::Attach(std::shared_ptr<OpenFile> file, const Mode& mode)
{
    return std::unique_ptr<CrtStream>(new CrtStream(std::move(file), mode.binary, mode.append));
}

std::unique_ptr<CrtStream> CrtStream::Open(FileSystem& files, std::u16string_view path, std::string_view mode,
                                           DWORD* error)
{
    std::optional<Mode> parsed = ParseMode(mode);
    if (!parsed) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    FileOpenResult result = files.Open(path, parsed->request);
    if (result.error != ERROR_SUCCESS) {
        *error = result.error;
        return nullptr;
    }
    *error = ERROR_SUCCESS;
    return Attach(std::move(result.file), *parsed);
}

CrtStream::CrtStream(std::shared_ptr<OpenFile> file, bool binary, bool append)
    : m_file(std::move(file)), m_binary(binary), m_append(append)
{
}

CrtStream::~CrtStream() = default;

int CrtStream::ReadByte()
{
    if (m_pushback > 0) {
        m_file->Seek(-1, FILE_CURRENT, nullptr);
        m_pushback = 0;
    }
    BYTE byte = 0;
    DWORD read = 0;
    if (m_file->Read({ &byte, 1 }, &read) != ERROR_SUCCESS || read == 0) {
        m_eof = true;
        return -1;
    }
    return byte;
}

char* CrtStream::Gets(char* buffer, int size)
{
    if (size <= 0) {
        return nullptr;
    }
    int count = 0;
    while (count < size - 1) {
        int c = ReadByte();
        if (c < 0) {
            break;
        }
        if (!m_binary && c == '\r') {
            int next = ReadByte();
            if (next == '\n') {
                c = '\n';
            } else if (next >= 0) {
                m_pushback = 1;
                m_eof = false;
            } else {
                m_eof = true;
            }
        }
        buffer[count++] = char(c);
        if (c == '\n') {
            break;
        }
    }
    if (count == 0) {
        return nullptr;
    }
    buffer[count] = '\0';
    return buffer;
}

size_t CrtStream::Read(BYTE* buffer, size_t size)
{
    if (!m_binary) {
        size_t count = 0;
        while (count < size) {
            int c = ReadByte();
            if (c < 0) {
                break;
            }
            if (c == '\r') {
                const int next = ReadByte();
                if (next == '\n') {
                    c = '\n';
                } else if (next >= 0) {
                    m_pushback = 1;
                }
            }
            buffer[count++] = BYTE(c);
        }
        return count;
    }
    if (m_pushback > 0) {
        m_file->Seek(-1, FILE_CURRENT, nullptr);
        m_pushback = 0;
    }
    size_t count = 0;
    while (count < size) {
        const size_t chunk = std::min<size_t>(size - count, 0x40000000);
        DWORD read = 0;
        if (m_file->Read({ buffer + count, chunk }, &read) != ERROR_SUCCESS || read == 0) {
            m_eof = true;
            break;
        }
        count += read;
    }
    return count;
}

bool CrtStream::Seek(LONGLONG offset, int origin)
{
    DWORD method = 0;
    switch (origin) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR: method = FILE_CURRENT; break;
    case SEEK_END: method = FILE_END; break;
    default: return false;
    }
    if (m_pushback > 0) {
        m_file->Seek(-1, FILE_CURRENT, nullptr);
        m_pushback = 0;
    }
    if (m_file->Seek(offset, method, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    m_eof = false;
    return true;
}

LONGLONG CrtStream::Tell() const
{
    return LONGLONG(m_file->Position()) - m_pushback;
}

int CrtStream::Puts(std::string_view text)
{
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() + 8);
    for (char c : text) {
        if (!m_binary && c == '\n') {
            bytes.push_back('\r');
        }
        bytes.push_back(BYTE(c));
    }
    DWORD written = 0;
    const DWORD error = m_append ? m_file->Append(bytes, &written) : m_file->Write(bytes, &written);
    return error == ERROR_SUCCESS ? 0 : -1;
}

int CrtStream::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VPrintf(format, args);
    va_end(args);
    return result;
}

int CrtStream::VPrintf(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        return -1;
    }
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
    return Puts(text) == 0 ? length : -1;
}

} // namespace sim
