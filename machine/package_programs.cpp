#include "machine/package_programs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/wide_string.h"
#include "machine/machine.h"
#include "registry/registry_store.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/outside_programs.h"

namespace qhda {

namespace {

constexpr char16_t kUninstall[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kUninstallWow64[] =
    u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kMachineProducts[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\Installer\\Products";
constexpr char16_t kUserProducts[] = u"Software\\Microsoft\\Installer\\Products";

std::u16string Trim(std::u16string_view text)
{
    const size_t first = text.find_first_not_of(u" \t\r");
    if (first == std::u16string_view::npos) {
        return {};
    }
    return std::u16string(text.substr(first, text.find_last_not_of(u" \t\r") - first + 1));
}

// The Windows Installer's packed form of a product code: the first three groups reversed, the two
// characters of every later byte swapped.
std::u16string PackedGuid(const std::u16string& code)
{
    std::u16string hex;
    for (char16_t c : code) {
        if (c != u'{' && c != u'}' && c != u'-') {
            hex.push_back(c);
        }
    }
    if (hex.size() != 32) {
        return hex;
    }
    std::reverse(hex.begin(), hex.begin() + 8);
    std::reverse(hex.begin() + 8, hex.begin() + 12);
    std::reverse(hex.begin() + 12, hex.begin() + 16);
    for (size_t i = 16; i < 32; i += 2) {
        std::swap(hex[i], hex[i + 1]);
    }
    return hex;
}

// The package files below `folder`, depth first.
void FindPackages(sim::FileSystem& files, const std::u16string& folder, std::vector<std::u16string>* found)
{
    std::vector<sim::FindEntry> entries;
    if (files.Find(folder + u"\\*", &entries) != ERROR_SUCCESS) {
        return;
    }
    for (const sim::FindEntry& entry : entries) {
        if (entry.name == u"." || entry.name == u"..") {
            continue;
        }
        const std::u16string path = folder + u"\\" + entry.name;
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            FindPackages(files, path, found);
        } else if (const std::u16string_view name = entry.name;
                   name.size() > 4 && sim::WideEqualNoCase(name.substr(name.size() - 4), u".msi")) {
            found->push_back(path);
        }
    }
}

std::u16string Text(const sim::RegistryValue& value)
{
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
        return u"(" + sim::FromUtf8(std::to_string(value.data.size())) + u" bytes)";
    }
    std::u16string text(value.data.size() / 2, u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    return u"\"" + text.substr(0, text.find(u'\0')) + u"\"";
}

// Prints the entries below `key`; returns how many there were.
size_t PrintEntries(sim::RegistryStore& store, const char* what, const std::u16string& key)
{
    const std::vector<std::u16string> names = store.SubkeyNames(key);
    for (const std::u16string& name : names) {
        std::printf("%s %s:\n", what, sim::ToUtf8(name).c_str());
        const std::u16string entry = key + u"\\" + name;
        for (const sim::RegistryValue& value : store.Values(entry)) {
            std::printf("  %s = %s\n", sim::ToUtf8(value.name).c_str(), sim::ToUtf8(Text(value)).c_str());
        }
    }
    return names.size();
}

}  // namespace

void AddPanelStandIn(sim::Machine& machine)
{
    machine.Catalog().AddProgram(kPanelStandInModule, [] {
        Sleep(INFINITE);
        return DWORD(0);
    });
}

bool AddMsiStandIns(sim::Machine& machine, const std::u16string& folder, std::string* error)
{
    sim::FileSystem& files = machine.Ctx().Service<sim::FileSystem>();
    std::vector<std::u16string> packages;
    FindPackages(files, folder, &packages);
    // The Windows Installer's program, which the machine's image does not hold.
    const std::u16string msiexec = files.SystemDirectory() + u"\\msiexec.exe";
    if (!packages.empty() && !files.Exists(msiexec)) {
        const std::string text = "stand-in for msiexec.exe\n";
        files.WriteAll(msiexec, std::vector<BYTE>(text.begin(), text.end()));
    }
    for (const std::u16string& path : packages) {
        std::vector<BYTE> data;
        files.ReadAll(path, &data);
        const std::u16string text = sim::FromUtf8(std::string(data.begin(), data.end()));
        sim::MsiPackage package { .path = path };
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find(u'\n', start);
            end = end == std::u16string::npos ? text.size() : end;
            const std::u16string_view line(text.data() + start, end - start);
            start = end + 1;
            const size_t equals = line.find(u'=');
            if (equals == std::u16string_view::npos) {
                continue;
            }
            const std::u16string name = Trim(line.substr(0, equals));
            if (sim::WideEqualNoCase(name, u"ProductCode")) {
                package.productCode = Trim(line.substr(equals + 1));
            } else if (sim::WideEqualNoCase(name, u"ProductName")) {
                package.displayName = Trim(line.substr(equals + 1));
            }
        }
        if (package.productCode.empty() || package.displayName.empty()) {
            *error = sim::ToUtf8(path) + ": a package needs a ProductCode and a ProductName line";
            return false;
        }
        package.productKey = PackedGuid(package.productCode);
        std::printf("qhda-sim: package %s installs \"%s\" %s\n", sim::ToUtf8(path).c_str(),
                    sim::ToUtf8(package.displayName).c_str(), sim::ToUtf8(package.productCode).c_str());
        machine.Ctx().Service<sim::OutsidePrograms>().AddMsiPackage(std::move(package));
    }
    return true;
}

std::optional<MsiexecAnswer> ParseMsiexecAnswer(std::string_view text)
{
    if (text == "never") {
        return MsiexecAnswer { .neverEnds = true };
    }
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return MsiexecAnswer { .exitCode = DWORD(std::stoul(std::string(text))) };
}

void ScriptMsiexec(sim::Machine& machine, const MsiexecAnswer& answer)
{
    // A run without end sleeps for ever; the others take a second.
    const sim::Duration duration = answer.neverEnds ? sim::Milliseconds(INFINITE) : sim::Seconds(1);
    machine.Ctx().Service<sim::OutsidePrograms>().Script(u"msiexec.exe", { .exitCode = answer.exitCode, .duration = duration });
    if (answer.neverEnds) {
        std::printf("qhda-sim: msiexec.exe runs without end from now on\n");
    } else {
        std::printf("qhda-sim: msiexec.exe ends with %u from now on\n", unsigned(answer.exitCode));
    }
}

void PrintProgramEntries(sim::Machine& machine)
{
    sim::RegistryStore& store = machine.Registry();
    size_t entries = PrintEntries(store, "program list entry", kUninstall) +
                     PrintEntries(store, "program list entry (32-bit)", kUninstallWow64) +
                     PrintEntries(store, "product entry", kMachineProducts);
    for (const std::u16string& user : store.SubkeyNames(u"\\REGISTRY\\USER")) {
        entries += PrintEntries(store, ("product entry of " + sim::ToUtf8(user)).c_str(),
                                u"\\REGISTRY\\USER\\" + user + u"\\" + kUserProducts);
    }
    if (entries == 0) {
        std::printf("program list and product entries: none\n");
    }
}

}  // namespace qhda
