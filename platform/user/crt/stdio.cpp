#include "user/crt/stdio.h"

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/crt/crt_stream_table.h"
#include "user/files/file_handle.h"

namespace crt {

namespace {

// The stream behind a FILE* of the calling process, locked for the call; no stream when the pointer is
// none of the process's or its handle is gone (the process ended).
class StreamCall {
public:
    StreamCall(const char* call, FILE* file)
        : m_process(sim::RequireProcess(call)), m_file(m_process.Statics<sim::CrtStreamTable>().Find(file))
    {
        if (!m_file) {
            return;
        }
        m_lock = std::unique_lock(m_file->lock);
        m_ref.emplace(m_process, m_file->handle);
        if (*m_ref) {
            m_stream = (*m_ref)->Stream();
        }
    }
    sim::CrtStream* Stream() const { return m_stream; }

private:
    sim::Process& m_process;
    std::shared_ptr<FILE> m_file;
    std::unique_lock<std::mutex> m_lock;
    std::optional<sim::FileHandleRef> m_ref;
    sim::CrtStream* m_stream = nullptr;
};

FILE* Open(const char* call, const std::u16string& path, std::string_view mode)
{
    sim::Process& process = sim::RequireProcess(call);
    std::optional<sim::CrtStream::Mode> parsed = sim::CrtStream::ParseMode(mode);
    if (path.empty() || !parsed) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const sim::FileOpenRequest& request = parsed->request;
    HANDLE handle = sim::OpenFileHandle(process, { .path = path, .access = request.access, .share = request.share,
                                                   .disposition = request.disposition,
                                                   .flagsAndAttributes = FILE_ATTRIBUTE_NORMAL });
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    sim::FileHandleRef file(process, handle);
    file->AttachStream(sim::CrtStream::Attach(file->SharedFile(), *parsed));
    return process.Statics<sim::CrtStreamTable>().Add(handle);
}

} // namespace

FILE* fopen(const char* filename, const char* mode)
{
    std::u16string path;
    for (const char* p = filename; p && *p; ++p) {
        path.push_back(WCHAR(static_cast<unsigned char>(*p)));
    }
    return Open("fopen", path, mode ? std::string_view(mode) : std::string_view());
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode)
{
    std::string narrowMode;
    for (const WCHAR* p = mode; p && *p; ++p) {
        narrowMode.push_back(*p < 0x80 ? char(*p) : '?');   // '?' is no mode letter: refused
    }
    std::u16string path;
    for (const WCHAR* p = filename; p && *p; ++p) {
        path.push_back(*p);
    }
    return Open("_wfopen", path, narrowMode);
}

char* fgets(char* str, int n, FILE* stream)
{
    StreamCall call("fgets", stream);
    if (!call.Stream() || !str || n <= 0) {
        return nullptr;
    }
    return call.Stream()->Gets(str, n);
}

int fputs(const char* str, FILE* stream)
{
    StreamCall call("fputs", stream);
    if (!call.Stream() || !str) {
        return EOF;
    }
    return call.Stream()->Puts(str) == 0 ? 0 : EOF;
}

int fprintf(FILE* stream, const char* format, ...)
{
    StreamCall call("fprintf", stream);
    if (!call.Stream() || !format) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int result = call.Stream()->VPrintf(format, args);
    va_end(args);
    return result;
}

int feof(FILE* stream)
{
    StreamCall call("feof", stream);
    return call.Stream() && call.Stream()->AtEnd() ? 1 : 0;
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    StreamCall call("fread", stream);
    if (!call.Stream() || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size) {
        return 0;
    }
    return call.Stream()->Read(static_cast<BYTE*>(buffer), size * count) / size;
}

int _fseeki64(FILE* stream, long long offset, int origin)
{
    StreamCall call("_fseeki64", stream);
    return call.Stream() && call.Stream()->Seek(offset, origin) ? 0 : -1;
}

long long _ftelli64(FILE* stream)
{
    StreamCall call("_ftelli64", stream);
    return call.Stream() ? call.Stream()->Tell() : -1;
}

int fclose(FILE* stream)
{
    sim::Process& process = sim::RequireProcess("fclose");
    std::shared_ptr<FILE> file = process.Statics<sim::CrtStreamTable>().Take(stream);
    if (!file) {
        return EOF;
    }
    std::lock_guard lock(file->lock);
    return CloseHandle(file->handle) ? 0 : EOF;
}

} // namespace crt
