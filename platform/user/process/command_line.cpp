#include "user/process/command_line.h"

#include "base/win32_error.h"
#include "user/files/file_system.h"

namespace sim {

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

bool HasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

bool HasExtension(std::u16string_view name)
{
    const size_t dot = name.rfind(u'.');
    const size_t slash = name.find_last_of(u"\\/");
    return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

// The file a candidate name stands for, or empty.
std::u16string Locate(const FileSystem& files, std::u16string name, const ProgramSearch& search)
{
    if (!HasExtension(name)) {
        name += u".exe";
    }
    auto isFile = [&](const std::u16string& path) {
        DWORD attributes = 0;
        return files.GetAttributes(path, &attributes) == ERROR_SUCCESS && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    auto canonical = [&](const std::u16string& path) { return files.ActualPath(path); };
    if (HasFolder(name)) {
        return isFile(name) ? canonical(name) : std::u16string();
    }
    std::vector<std::u16string> folders { search.applicationFolder, search.currentFolder, files.SystemDirectory(),
                                          files.WindowsDirectory() };
    folders.insert(folders.end(), search.path.begin(), search.path.end());
    for (const std::u16string& folder : folders) {
        if (folder.empty()) {
            continue;
        }
        const std::u16string candidate = folder + (folder.back() == u'\\' ? u"" : u"\\") + name;
        if (isFile(candidate)) {
            return canonical(candidate);
        }
    }
    return {};
}

std::u16string TrimLeading(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return std::u16string(text);
}

} // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> args;
    size_t i = 0;
    while (true) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            if (line[i] == u'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

ResolvedProgram ResolveProgram(const FileSystem& files, std::u16string_view commandLine, const ProgramSearch& search)
{
    ResolvedProgram result;
    std::u16string_view line = commandLine;
    while (!line.empty() && IsBlank(line.front())) {
        line.remove_prefix(1);
    }
    if (line.empty()) {
        result.error = ERROR_INVALID_PARAMETER;
        return result;
    }
    if (line.front() == u'"') {
        const size_t close = line.find(u'"', 1);
        const std::u16string name(line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
        result.path = Locate(files, name, search);
        result.arguments = close == std::u16string_view::npos ? std::u16string() : TrimLeading(line.substr(close + 1));
        result.error = result.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
        return result;
    }
    // Unquoted: each blank is a possible end of the program's name, shortest first.
    size_t end = 0;
    while (true) {
        end = line.find_first_of(u" \t", end);
        const std::u16string name(line.substr(0, end));
        if (std::u16string found = Locate(files, name, search); !found.empty()) {
            result.path = found;
            result.arguments = end == std::u16string_view::npos ? std::u16string() : TrimLeading(line.substr(end));
            return result;
        }
        if (end == std::u16string_view::npos) {
            break;
        }
        while (end < line.size() && IsBlank(line[end])) {
            ++end;
        }
    }
    result.error = ERROR_FILE_NOT_FOUND;
    return result;
}

} // namespace sim
