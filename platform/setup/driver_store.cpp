#include "setup/driver_store.h"

#include <algorithm>
#include <cstdio>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "setup/inf_parser.h"
#include "sim/context.h"
#include "user/files/file_system.h"

namespace sim {

namespace {

constexpr std::u16string_view kRepository = u"C:\\Windows\\System32\\DriverStore\\FileRepository";
constexpr std::u16string_view kInfFolder = u"C:\\Windows\\INF";
constexpr std::u16string_view kCatalogFolder = u"C:\\Windows\\System32\\CATROOT\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";

uint32_t Fnv1a(const std::vector<BYTE>& data)
{
    uint32_t hash = 2166136261u;
    for (BYTE b : data) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

std::u16string Lower(std::u16string_view text)
{
    std::u16string out(text);
    for (WCHAR& c : out) {
        c = DowncaseChar(c);
    }
    return out;
}

std::u16string LeafOf(std::u16string_view path)
{
    size_t slash = path.rfind(u'\\');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The catalog the parsed INF names in "Version" (its 64-bit "CatalogFile.NTamd64" first), beside the INF.
std::u16string CatalogOf(const std::vector<BYTE>& content, std::u16string_view infPath)
{
    InfParseError error;
    std::unique_ptr<InfFile> inf = InfParser::ParseBytes(content, &error);
    const InfSection* version = inf ? inf->FindSection(u"Version") : nullptr;
    if (version == nullptr) {
        return {};
    }
    for (std::u16string_view key : { u"CatalogFile.NTamd64", u"CatalogFile" }) {
        for (const InfLine& line : version->lines) {
            if (line.KeyMatches(key) && line.FieldCount() > 0 && !line.fields[0].empty()) {
                const size_t slash = infPath.rfind(u'\\');
                return std::u16string(infPath.substr(0, slash == std::u16string_view::npos ? 0 : slash + 1)) + line.fields[0];
            }
        }
    }
    return {};
}

std::u16string CatalogPathOf(const std::u16string& publishedName)
{
    return std::u16string(kCatalogFolder) + u"\\" + publishedName.substr(0, publishedName.size() - 3) + u"cat";
}

} // namespace

DriverStore::DriverStore(Context& context) : m_context(context) {}

DWORD DriverStore::Add(std::u16string_view infPath, DriverPackage* out, bool* existed)
{
    FileSystem& files = m_context.Service<FileSystem>();
    std::vector<BYTE> content;
    if (DWORD error = files.ReadAll(infPath, &content); error != ERROR_SUCCESS) {
        return error;
    }
    std::lock_guard lock(m_lock);
    for (const DriverPackage& package : m_packages) {
        std::vector<BYTE> stored;
        if (files.ReadAll(package.storePath, &stored) == ERROR_SUCCESS && stored == content) {
            *out = package;
            *existed = true;
            return ERROR_SUCCESS;
        }
    }
    *existed = false;
    const std::u16string leaf = LeafOf(infPath);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", Fnv1a(content));
    const std::u16string folder = std::u16string(kRepository) + u"\\" + Lower(leaf) + u"_amd64_" + FromUtf8(hash);
    DriverPackage package;
    package.storePath = folder + u"\\" + leaf;
    package.originalPath = std::u16string(infPath);
    for (unsigned n = 0;; ++n) {
        std::u16string name = u"oem" + FromUtf8(std::to_string(n)) + u".inf";
        if (!files.Exists(std::u16string(kInfFolder) + u"\\" + name)) {
            package.publishedName = name;
            break;
        }
    }
    if (DWORD error = files.CreateDirectories(folder); error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
        return error;
    }
    const std::u16string published = std::u16string(kInfFolder) + u"\\" + package.publishedName;
    const std::u16string pnf = published.substr(0, published.size() - 3) + u"pnf";
    const std::string marker = "PNF " + ToUtf8(package.storePath) + "\n";
    DWORD error = files.WriteAll(package.storePath, content);
    if (error == ERROR_SUCCESS) {
        error = files.WriteAll(published, content);
    }
    if (error == ERROR_SUCCESS) {
        error = files.WriteAll(pnf, std::vector<BYTE>(marker.begin(), marker.end()));
    }
    if (error != ERROR_SUCCESS) {
        files.Delete(package.storePath);
        files.Delete(published);
        return error;
    }
    // The package's catalog, when it brings one, is installed under the published name too.
    std::vector<BYTE> catalog;
    if (const std::u16string source = CatalogOf(content, infPath);
        !source.empty() && files.ReadAll(source, &catalog) == ERROR_SUCCESS) {
        files.CreateDirectories(std::u16string(kCatalogFolder));
        files.WriteAll(CatalogPathOf(package.publishedName), catalog);
    }
    m_packages.push_back(package);
    *out = package;
    return ERROR_SUCCESS;
}

std::optional<DriverPackage> DriverStore::Find(std::u16string_view name) const
{
    std::lock_guard lock(m_lock);
    const std::u16string leaf = LeafOf(name);
    for (const DriverPackage& package : m_packages) {
        if (WideEqualNoCase(package.publishedName, leaf)) {
            return package;
        }
    }
    return std::nullopt;
}

DWORD DriverStore::Remove(std::u16string_view publishedName)
{
    FileSystem& files = m_context.Service<FileSystem>();
    std::lock_guard lock(m_lock);
    const std::u16string leaf = LeafOf(publishedName);
    auto it = std::find_if(m_packages.begin(), m_packages.end(),
                           [&](const DriverPackage& p) { return WideEqualNoCase(p.publishedName, leaf); });
    if (it == m_packages.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const std::u16string published = std::u16string(kInfFolder) + u"\\" + it->publishedName;
    files.Delete(published);
    files.Delete(published.substr(0, published.size() - 3) + u"pnf");
    files.Delete(CatalogPathOf(it->publishedName));
    files.Delete(it->storePath);
    files.RemoveDirectory(it->storePath.substr(0, it->storePath.rfind(u'\\')));
    m_packages.erase(it);
    return ERROR_SUCCESS;
}

std::vector<DriverPackage> DriverStore::Packages() const
{
    std::lock_guard lock(m_lock);
    return m_packages;
}

} // namespace sim
