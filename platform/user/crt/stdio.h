#pragma once
// The C runtime's stdio calls for product code, on the machine's file system and in the calling simulated
// process. They live in namespace crt so that they never meet the host's C library, which the platform
// itself uses. The rule for a product source: include this header and name the calls in the product's own
// namespace with using-declarations,
//
//     #include "user/crt/stdio.h"
//
//     namespace dvprep {
//     using crt::FILE, crt::fopen, crt::_wfopen, crt::fgets, crt::fputs, crt::fprintf, crt::fclose, crt::feof;
//     ...
//     }
//
// Inside that namespace they hide the host's ::FILE and ::fopen. A call that takes a crt::FILE* finds its
// crt function by the argument's type even without a using-declaration, and a host FILE* never converts
// to a crt::FILE* (nor back), so a mix-up is a compile error rather than a host file. A using-directive
// does not work: it lets the host's names and these meet at global scope, and every call is ambiguous.
//
// Paths are the machine's (user/files/file_path.h): a relative path is taken from the process's current
// folder, and nothing can reach the host. Modes are "r", "w", "a", each with an optional "+", and "t"
// (the default) or "b" (untranslated); text mode writes "\n" as "\r\n" and reads "\r\n" as "\n". A stream opens with
// read and write sharing, as the runtime's fopen does, and lives on a file handle of the process: the
// process's end closes what it left open. A failed fopen returns null with the open's Win32 error as the
// last error (ERROR_INVALID_PARAMETER for a bad mode). A FILE* that is not an open stream of the calling
// process makes a call fail (null, EOF or 0) rather than touch memory.
#include <cstdio>

#include "base/types.h"

namespace crt {

struct FILE;

FILE* fopen(const char* filename, const char* mode);            // names in the system code page (Latin-1)
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
// At most n - 1 characters, up to and including a newline, then a terminator; null at the end of the file
// with nothing read.
char* fgets(char* str, int n, FILE* stream);
int fputs(const char* str, FILE* stream);                        // >= 0, or EOF
int fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fclose(FILE* stream);                                        // 0, or EOF
int feof(FILE* stream);                                          // non-zero once a read met the end
// Whole elements read; fewer at the end of the file (feof) or on a bad stream (0).
size_t fread(void* buffer, size_t size, size_t count, FILE* stream);
// 0, or -1 for a bad origin (SEEK_SET, SEEK_CUR, SEEK_END) or a position before the start.
int _fseeki64(FILE* stream, long long offset, int origin);
long long _ftelli64(FILE* stream);                               // the byte position, or -1

} // namespace crt
