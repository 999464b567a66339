#include "setup/section_installer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/status_mapping.h"
#include "base/wide_string.h"
#include "base/win32_error.h"
#include "registry/machine_registry.h"
#include "registry/value_strings.h"
#include "setup/directory_ids.h"
#include "setup/inf_file.h"
#include "setup/setup_errors.h"
#include "sim/context.h"
#include "user/files/file_handle.h"
#include "user/files/file_system.h"
#include "user/services/service_control_manager.h"

namespace sim {

namespace {

constexpr DWORD FLG_ADDREG_BINVALUETYPE = 0x1;
constexpr DWORD FLG_ADDREG_NOCLOBBER = 0x2;
constexpr DWORD FLG_ADDREG_DELVAL = 0x4;
constexpr DWORD FLG_ADDREG_APPEND = 0x8;
constexpr DWORD FLG_ADDREG_KEYONLY = 0x10;
constexpr DWORD FLG_ADDREG_OVERWRITEONLY = 0x20;
constexpr DWORD FLG_ADDREG_TYPE_MULTI_SZ = 0x00010000;
constexpr DWORD FLG_ADDREG_TYPE_EXPAND_SZ = 0x00020000;
constexpr DWORD FLG_ADDREG_TYPE_DWORD = 0x00010001;
constexpr DWORD FLG_ADDREG_TYPE_NONE = 0x00020001;
constexpr DWORD FLG_DELREG_MULTI_SZ_DELSTRING = 0x00018002;

constexpr DWORD COPYFLG_NO_OVERWRITE = 0x10;
constexpr DWORD COPYFLG_OVERWRITE_OLDER_ONLY = 0x40;
constexpr DWORD COPYFLG_REPLACEONLY = 0x400;

constexpr DWORD FLG_REGSVR_DLLREGISTER = 0x1;

enum class RegKind { Add, DeleteKey, DeleteValue, DeleteDefault, DeleteString };

struct RegOp {
    RegKind kind;
    std::optional<RegistryRoot> root;   // nothing: HKR
    RegistryKeyPtr relative;            // HKR of this line (the service key for a service's AddReg)
    std::u16string subkey;
    std::u16string name;
    bool hasName = false;
    DWORD flags = 0;
    ULONG type = REG_SZ;
    std::vector<BYTE> data;
    std::vector<std::u16string> strings;    // APPEND and DELSTRING work string by string
};

enum class FileKind { Copy, Delete, Rename };

struct FileOp {
    FileKind kind;
    std::u16string source;
    std::u16string target;
    DWORD flags = 0;
};

struct ServiceOp {
    bool add;
    ServiceConfig config;
    DWORD flags = 0;
    std::vector<RegOp> addReg;          // HKR = the service's key
    std::u16string description;
};

std::string Utf8(std::u16string_view text) { return ToUtf8(text); }

std::optional<uint64_t> ParseNumber(std::u16string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (text[0] == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (WCHAR c : text) {
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        }
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        value = value * uint64_t(base) + uint64_t(digit);
        if (value > 0xFFFFFFFFFFFFull) {
            return std::nullopt;
        }
    }
    return negative ? uint64_t(-int64_t(value)) : value;
}

std::optional<std::vector<BYTE>> HexBytes(const std::vector<std::u16string>& fields, size_t first)
{
    std::vector<BYTE> bytes;
    for (size_t i = first; i < fields.size(); ++i) {
        std::u16string_view field = fields[i];
        if (field.size() > 2 && field[0] == u'0' && (field[1] == u'x' || field[1] == u'X')) {
            field.remove_prefix(2);
        }
        std::optional<uint64_t> value = ParseNumber(u"0x" + std::u16string(field));
        if (field.empty() || field.size() > 2 || !value) {
            return std::nullopt;
        }
        bytes.push_back(BYTE(*value));
    }
    return bytes;
}

std::optional<std::optional<RegistryRoot>> RootOf(std::u16string_view text)
{
    struct Root { std::u16string_view name; std::optional<RegistryRoot> root; };
    static const Root kRoots[] = {
        { u"HKCR", RegistryRoot::ClassesRoot }, { u"HKCU", RegistryRoot::CurrentUser },
        { u"HKLM", RegistryRoot::LocalMachine }, { u"HKU", RegistryRoot::Users }, { u"HKR", std::nullopt },
    };
    for (const Root& r : kRoots) {
        if (WideEqualNoCase(text, r.name)) {
            return r.root;
        }
    }
    return std::nullopt;
}

// Splits a directive's value into its section names ("A, B, @file.sys" gives A, B and @file.sys).
std::vector<std::u16string> DirectiveTargets(const InfLine& line)
{
    std::vector<std::u16string> out;
    for (const auto& field : line.fields) {
        if (!field.empty()) {
            out.push_back(field);
        }
    }
    return out;
}

} // namespace

struct SectionInstaller::Plan {
    const InfFile& inf;
    const SectionInstallOptions& options;
    SectionInstallReport& report;
    FileSystem& files;
    std::u16string sourceRoot;
    std::vector<RegOp> registry;
    std::vector<FileOp> fileOps;
    std::vector<std::pair<std::u16string, bool>> regsvr;
    std::vector<ServiceOp> services;

    DWORD Fail(DWORD error, UINT line, std::string message)
    {
        report.error = error;
        report.line = line;
        report.message = (line ? "line " + std::to_string(line) + ": " : std::string()) + message;
        return error;
    }

    std::u16string Expand(std::u16string_view text) const { return ExpandDirectoryIds(text, sourceRoot); }

    const InfSection* Section(std::u16string_view name, UINT line, DWORD* error)
    {
        const InfSection* section = inf.FindSection(name);
        if (!section) {
            *error = Fail(ERROR_SECTION_NOT_FOUND, line, "no section [" + Utf8(name) + "]");
        }
        return section;
    }

    DWORD PlanRegistryLine(const InfLine& line, bool add, const RegistryKeyPtr& relative, std::vector<RegOp>* out)
    {
        const auto& f = line.fields;
        if (f.empty()) {
            return Fail(ERROR_GENERAL_SYNTAX, line.lineNumber, "a registry line needs a root");
        }
        std::optional<std::optional<RegistryRoot>> root = RootOf(f[0]);
        if (!root) {
            return Fail(ERROR_INVALID_DATA, line.lineNumber, "unknown registry root '" + Utf8(f[0]) + "'");
        }
        if (!*root && !relative) {
            return Fail(ERROR_INVALID_HANDLE, line.lineNumber, "HKR has no key to refer to here");
        }
        RegOp op { add ? RegKind::Add : RegKind::DeleteKey, *root, relative };
        op.subkey = f.size() > 1 ? Expand(f[1]) : std::u16string();
        op.hasName = f.size() > 2;
        op.name = op.hasName ? Expand(f[2]) : std::u16string();
        if (f.size() > 3 && !f[3].empty()) {
            std::optional<uint64_t> flags = ParseNumber(f[3]);
            if (!flags) {
                return Fail(ERROR_INVALID_DATA, line.lineNumber, "bad flags '" + Utf8(f[3]) + "'");
            }
            op.flags = DWORD(*flags);
        }
        if (!add) {
            if (op.flags == FLG_DELREG_MULTI_SZ_DELSTRING) {
                op.kind = RegKind::DeleteString;
                op.strings.assign(f.begin() + std::min<size_t>(4, f.size()), f.end());
            } else if (op.hasName && !op.name.empty()) {
                op.kind = RegKind::DeleteValue;
            } else if (op.subkey.empty()) {
                op.kind = RegKind::DeleteDefault;
            }
            out->push_back(std::move(op));
            return ERROR_SUCCESS;
        }
        const DWORD typeBits = op.flags & 0xFFFF0001;
        if (op.flags & (FLG_ADDREG_KEYONLY | FLG_ADDREG_DELVAL)) {
            out->push_back(std::move(op));
            return ERROR_SUCCESS;
        }
        if (typeBits == FLG_ADDREG_TYPE_DWORD) {
            op.type = REG_DWORD;
            if (f.size() == 5) {
                std::optional<uint64_t> value = ParseNumber(f[4]);
                if (!value) {
                    return Fail(ERROR_INVALID_DATA, line.lineNumber, "bad DWORD '" + Utf8(f[4]) + "'");
                }
                op.data.resize(4);
                const uint32_t v = uint32_t(*value);
                std::memcpy(op.data.data(), &v, 4);
            } else {
                std::optional<std::vector<BYTE>> bytes = HexBytes(f, 4);
                if (!bytes || bytes->size() != 4) {
                    return Fail(ERROR_INVALID_DATA, line.lineNumber, "a DWORD is one number or four bytes");
                }
                op.data = *bytes;
            }
        } else if (op.flags & FLG_ADDREG_BINVALUETYPE) {
            op.type = typeBits == FLG_ADDREG_TYPE_NONE ? REG_NONE
                      : (op.flags >> 16) ? ULONG(op.flags >> 16) : REG_BINARY;
            std::optional<std::vector<BYTE>> bytes = HexBytes(f, 4);
            if (!bytes) {
                return Fail(ERROR_INVALID_DATA, line.lineNumber, "binary data are hex bytes");
            }
            op.data = *bytes;
        } else if (typeBits == FLG_ADDREG_TYPE_MULTI_SZ) {
            op.type = REG_MULTI_SZ;
            for (size_t i = 4; i < f.size(); ++i) {
                op.strings.push_back(Expand(f[i]));
            }
            op.data = RegMultiStringBytes(op.strings);
        } else if (typeBits == 0 || typeBits == FLG_ADDREG_TYPE_EXPAND_SZ) {
            op.type = typeBits == FLG_ADDREG_TYPE_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
            if (f.size() < 5 && !op.hasName) {
                op.flags |= FLG_ADDREG_KEYONLY;         // "HKR,Sub": the key alone
            } else {
                op.data = RegStringBytes(f.size() > 4 ? Expand(f[4]) : std::u16string());
            }
        } else {
            return Fail(ERROR_INVALID_DATA, line.lineNumber, "unknown value type in flags");
        }
        out->push_back(std::move(op));
        return ERROR_SUCCESS;
    }

    DWORD PlanRegistrySections(const InfLine& directive, bool add)
    {
        for (const std::u16string& name : DirectiveTargets(directive)) {
            DWORD error = ERROR_SUCCESS;
            const InfSection* section = Section(name, directive.lineNumber, &error);
            if (!section) {
                return error;
            }
            for (const InfLine& line : section->lines) {
                if (DWORD e = PlanRegistryLine(line, add, options.relativeKey, &registry); e != ERROR_SUCCESS) {
                    return e;
                }
            }
        }
        return ERROR_SUCCESS;
    }

    // The folder files of a copy section go to.
    DWORD TargetFolder(std::u16string_view section, UINT line, std::u16string* folder)
    {
        const InfLine* dest = inf.FindLine(u"DestinationDirs", section);
        if (!dest) {
            dest = inf.FindLine(u"DestinationDirs", u"DefaultDestDir");
        }
        int id = DIRID_DEFAULT;
        std::u16string sub;
        if (dest && !dest->fields.empty()) {
            std::optional<uint64_t> value = ParseNumber(dest->fields[0]);
            if (!value) {
                return Fail(ERROR_INVALID_DATA, dest->lineNumber, "bad dirid '" + Utf8(dest->fields[0]) + "'");
            }
            id = int(int64_t(*value));
            if (dest->fields.size() > 1) {
                sub = Expand(dest->fields[1]);
            }
        }
        std::optional<std::u16string> base = DirectoryOf(id, sourceRoot);
        if (!base) {
            return Fail(ERROR_INVALID_DATA, dest ? dest->lineNumber : line, "unknown dirid " + std::to_string(id));
        }
        *folder = *base;
        if (!sub.empty()) {
            if (folder->back() != u'\\') {
                *folder += u'\\';
            }
            *folder += sub;
        }
        return ERROR_SUCCESS;
    }

    std::u16string SourceOf(std::u16string_view file)
    {
        std::u16string path = sourceRoot;
        const InfLine* entry = nullptr;
        for (std::u16string_view section : { u"SourceDisksFiles.amd64", u"SourceDisksFiles" }) {
            if ((entry = inf.FindLine(section, file))) {
                break;
            }
        }
        if (entry && !entry->fields.empty()) {
            const InfLine* disk = nullptr;
            for (std::u16string_view section : { u"SourceDisksNames.amd64", u"SourceDisksNames" }) {
                if ((disk = inf.FindLine(section, entry->fields[0]))) {
                    break;
                }
            }
            if (disk && disk->fields.size() > 3) {
                path += u"\\" + disk->fields[3];
            }
            if (entry->fields.size() > 1) {
                path += u"\\" + entry->fields[1];
            }
        }
        // The resolved form: disk paths are often written "\drv", which must not double the backslash.
        FilePath resolved;
        if (files.Resolve(path + u"\\" + std::u16string(file), &resolved) != ERROR_SUCCESS) {
            return path + u"\\" + std::u16string(file);
        }
        return resolved.ToString();
    }

    DWORD PlanFileLines(const InfLine& directive, FileKind kind)
    {
        for (const std::u16string& name : DirectiveTargets(directive)) {
            std::vector<const InfLine*> lines;
            InfLine single;
            std::u16string folder;
            if (name[0] == u'@') {
                single.fields = { name.substr(1) };
                single.lineNumber = directive.lineNumber;
                lines.push_back(&single);
                if (DWORD e = TargetFolder(u"DefaultDestDir", directive.lineNumber, &folder); e != ERROR_SUCCESS) {
                    return e;
                }
            } else {
                DWORD error = ERROR_SUCCESS;
                const InfSection* section = Section(name, directive.lineNumber, &error);
                if (!section) {
                    return error;
                }
                for (const InfLine& line : section->lines) {
                    lines.push_back(&line);
                }
                if (DWORD e = TargetFolder(name, directive.lineNumber, &folder); e != ERROR_SUCCESS) {
                    return e;
                }
            }
            for (const InfLine* line : lines) {
                const auto& f = line->fields;
                if (f.empty() || f[0].empty()) {
                    return Fail(ERROR_GENERAL_SYNTAX, line->lineNumber, "a file line needs a file name");
                }
                FileOp op { kind, {}, folder + u"\\" + f[0] };
                if (f.size() > 3 && !f[3].empty()) {
                    std::optional<uint64_t> flags = ParseNumber(f[3]);
                    if (!flags) {
                        return Fail(ERROR_INVALID_DATA, line->lineNumber, "bad copy flags");
                    }
                    op.flags = DWORD(*flags);
                }
                if (kind == FileKind::Copy) {
                    op.source = SourceOf(f.size() > 1 && !f[1].empty() ? f[1] : f[0]);
                    if (!files.Exists(op.source)) {
                        return Fail(ERROR_FILE_NOT_FOUND, line->lineNumber, "source file " + Utf8(op.source) + " is missing");
                    }
                } else if (kind == FileKind::Rename) {
                    if (f.size() < 2 || f[1].empty()) {
                        return Fail(ERROR_GENERAL_SYNTAX, line->lineNumber, "a rename line is \"new,old\"");
                    }
                    op.source = folder + u"\\" + f[1];
                }
                fileOps.push_back(std::move(op));
            }
        }
        return ERROR_SUCCESS;
    }

    DWORD PlanRegsvr(const InfLine& directive, bool registering)
    {
        for (const std::u16string& name : DirectiveTargets(directive)) {
            DWORD error = ERROR_SUCCESS;
            const InfSection* section = Section(name, directive.lineNumber, &error);
            if (!section) {
                return error;
            }
            for (const InfLine& line : section->lines) {
                const auto& f = line.fields;
                std::optional<uint64_t> id = f.empty() ? std::nullopt : ParseNumber(f[0]);
                std::optional<std::u16string> folder = id ? DirectoryOf(int(int64_t(*id)), sourceRoot) : std::nullopt;
                if (f.size() < 3 || !folder) {
                    return Fail(ERROR_INVALID_DATA, line.lineNumber, "a registration line is \"dirid,subdir,file,flags\"");
                }
                std::u16string path = *folder;
                if (!f[1].empty()) {
                    path += u"\\" + Expand(f[1]);
                }
                path += u"\\" + f[2];
                const DWORD flags = f.size() > 3 ? DWORD(ParseNumber(f[3]).value_or(0)) : 0;
                if (flags & FLG_REGSVR_DLLREGISTER) {
                    regsvr.emplace_back(path, registering);
                }
            }
        }
        return ERROR_SUCCESS;
    }

    DWORD PlanService(const InfLine& line, RegistryStore& store)
    {
        const auto& f = line.fields;
        if (!line.key || f.empty() || f[0].empty()) {
            return ERROR_SUCCESS;
        }
        const bool add = WideEqualNoCase(*line.key, u"AddService");
        if (!add && !WideEqualNoCase(*line.key, u"DelService")) {
            return ERROR_SUCCESS;
        }
        ServiceOp op { add };
        op.config.name = f[0];
        op.flags = f.size() > 1 ? DWORD(ParseNumber(f[1]).value_or(0)) : 0;
        if (!add) {
            services.push_back(std::move(op));
            return ERROR_SUCCESS;
        }
        if (f.size() < 3 || f[2].empty()) {
            return Fail(ERROR_BAD_SERVICE_INSTALLSECT, line.lineNumber, "AddService needs an install section");
        }
        DWORD error = ERROR_SUCCESS;
        const InfSection* section = Section(f[2], line.lineNumber, &error);
        if (!section) {
            return error;
        }
        bool haveType = false, haveStart = false, haveBinary = false;
        for (const InfLine& entry : section->lines) {
            if (!entry.key || entry.fields.empty()) {
                continue;
            }
            const std::u16string& key = *entry.key;
            const std::u16string& value = entry.fields[0];
            auto number = [&](DWORD* out) -> DWORD {
                std::optional<uint64_t> n = ParseNumber(value);
                if (!n) {
                    return Fail(ERROR_BAD_SERVICE_INSTALLSECT, entry.lineNumber, "bad " + Utf8(key) + " '" + Utf8(value) + "'");
                }
                *out = DWORD(*n);
                return ERROR_SUCCESS;
            };
            DWORD e = ERROR_SUCCESS;
            if (WideEqualNoCase(key, u"ServiceType")) {
                e = number(&op.config.type);
                haveType = true;
            } else if (WideEqualNoCase(key, u"StartType")) {
                e = number(&op.config.start);
                haveStart = true;
            } else if (WideEqualNoCase(key, u"ErrorControl")) {
                e = number(&op.config.errorControl);
            } else if (WideEqualNoCase(key, u"ServiceBinary")) {
                op.config.imagePath = Expand(value);
                haveBinary = true;
            } else if (WideEqualNoCase(key, u"DisplayName")) {
                op.config.displayName = value;
            } else if (WideEqualNoCase(key, u"Description")) {
                op.description = value;
            } else if (WideEqualNoCase(key, u"LoadOrderGroup")) {
                op.config.group = value;
            } else if (WideEqualNoCase(key, u"AddReg")) {
                // HKR of a service's AddReg is its key, which may not exist yet: planned against a
                // placeholder path and opened when applied.
                for (const std::u16string& name : DirectiveTargets(entry)) {
                    const InfSection* reg = Section(name, entry.lineNumber, &e);
                    if (!reg) {
                        return e;
                    }
                    for (const InfLine& regLine : reg->lines) {
                        RegistryKeyPtr placeholder;
                        store.OpenKey(nullptr, ServiceControlManager::kServicesKey, { .access = KEY_READ }, &placeholder);
                        if (DWORD r = PlanRegistryLine(regLine, true, placeholder, &op.addReg); r != ERROR_SUCCESS) {
                            return r;
                        }
                        op.addReg.back().relative.reset();
                    }
                }
            }
            if (e != ERROR_SUCCESS) {
                return e;
            }
        }
        if (!haveType || !haveStart || !haveBinary) {
            return Fail(ERROR_BAD_SERVICE_INSTALLSECT, line.lineNumber,
                        "service section [" + Utf8(f[2]) + "] needs ServiceType, StartType and ServiceBinary");
        }
        // A kernel driver's image path is written relative to the system root, as the installer does.
        if ((op.config.type & SERVICE_DRIVER) && op.config.imagePath.size() > 11 &&
            WideEqualNoCase(std::u16string_view(op.config.imagePath).substr(0, 11), u"C:\\Windows\\")) {
            op.config.imagePath = u"\\SystemRoot\\" + op.config.imagePath.substr(11);
        }
        services.push_back(std::move(op));
        return ERROR_SUCCESS;
    }
};

SectionInstaller::SectionInstaller(Context& context) : m_context(context) {}

namespace {

std::u16string KeyText(const RegOp& op)
{
    static const char16_t* kNames[] = { u"HKCR", u"HKCU", u"HKLM", u"HKU", u"HKCC" };
    std::u16string root = op.root ? kNames[int(*op.root)] : u"HKR";
    return root + (op.subkey.empty() ? u"" : u"\\" + op.subkey);
}

NTSTATUS OpenTarget(RegistryStore& store, const RegOp& op, bool create, RegistryKeyPtr* key)
{
    const RegistryOpenOptions options { .access = KEY_ALL_ACCESS };
    if (op.root) {
        if (create) {
            return store.CreateKey(*op.root, op.subkey, options, RegistryCreateMode::CreateIntermediate, key, nullptr);
        }
        return store.OpenKey(*op.root, op.subkey, options, key);
    }
    if (create) {
        return store.CreateKey(op.relative.get(), op.subkey, options, RegistryCreateMode::CreateIntermediate, key,
                               nullptr);
    }
    return store.OpenKey(op.relative.get(), op.subkey, options, key);
}

void DeleteTree(RegistryStore& store, const RegistryKeyPtr& key)
{
    std::vector<std::u16string> subkeys = store.SubkeyNames(key->Path());
    for (const std::u16string& name : subkeys) {
        RegistryKeyPtr child;
        if (store.OpenKey(key.get(), name, { .access = KEY_ALL_ACCESS }, &child) == STATUS_SUCCESS) {
            DeleteTree(store, child);
        }
    }
    key->Delete();
}

DWORD ApplyRegistry(RegistryStore& store, const RegOp& op, SectionInstallReport& report)
{
    RegistryKeyPtr key;
    const std::string where = ToUtf8(KeyText(op));
    if (op.kind != RegKind::Add) {
        if (OpenTarget(store, op, false, &key) != STATUS_SUCCESS) {
            return ERROR_SUCCESS;               // nothing there to delete
        }
        switch (op.kind) {
        case RegKind::DeleteKey:
            DeleteTree(store, key);
            report.journal.push_back("delreg " + where);
            break;
        case RegKind::DeleteValue:
            key->DeleteValue(op.name);
            report.journal.push_back("delreg " + where + "," + ToUtf8(op.name));
            break;
        case RegKind::DeleteDefault:
            key->DeleteValue(u"");
            report.journal.push_back("delreg " + where + ",");
            break;
        case RegKind::DeleteString: {
            RegistryValue value;
            if (key->QueryValue(op.name, &value) == STATUS_SUCCESS && value.type == REG_MULTI_SZ) {
                std::vector<std::u16string> strings = SplitRegMultiString(value.data);
                std::erase_if(strings, [&](const std::u16string& s) {
                    return std::any_of(op.strings.begin(), op.strings.end(),
                                       [&](const std::u16string& d) { return WideEqualNoCase(s, d); });
                });
                std::vector<BYTE> data = RegMultiStringBytes(strings);
                key->SetValue(op.name, REG_MULTI_SZ, data);
            }
            report.journal.push_back("delreg " + where + "," + ToUtf8(op.name) + " (string)");
            break;
        }
        case RegKind::Add:
            break;
        }
        return ERROR_SUCCESS;
    }
    if (op.flags & FLG_ADDREG_OVERWRITEONLY) {
        RegistryValue existing;
        if (OpenTarget(store, op, false, &key) != STATUS_SUCCESS || key->QueryValue(op.name, &existing) != STATUS_SUCCESS) {
            return ERROR_SUCCESS;
        }
    }
    if (NTSTATUS status = OpenTarget(store, op, true, &key); status != STATUS_SUCCESS) {
        return NtStatusToDosError(status);
    }
    if (op.flags & FLG_ADDREG_KEYONLY) {
        report.journal.push_back("addreg " + where);
        return ERROR_SUCCESS;
    }
    if (op.flags & FLG_ADDREG_DELVAL) {
        key->DeleteValue(op.name);
        report.journal.push_back("delreg " + where + "," + ToUtf8(op.name));
        return ERROR_SUCCESS;
    }
    RegistryValue existing;
    const bool exists = key->QueryValue(op.name, &existing) == STATUS_SUCCESS;
    if ((op.flags & FLG_ADDREG_NOCLOBBER) && exists) {
        return ERROR_SUCCESS;
    }
    std::vector<BYTE> data = op.data;
    if ((op.flags & FLG_ADDREG_APPEND) && op.type == REG_MULTI_SZ && exists && existing.type == REG_MULTI_SZ) {
        std::vector<std::u16string> strings = SplitRegMultiString(existing.data);
        for (const std::u16string& s : op.strings) {
            if (std::none_of(strings.begin(), strings.end(), [&](const std::u16string& e) { return WideEqualNoCase(e, s); })) {
                strings.push_back(s);
            }
        }
        data = RegMultiStringBytes(strings);
    }
    if (NTSTATUS status = key->SetValue(op.name, op.type, data); status != STATUS_SUCCESS) {
        return NtStatusToDosError(status);
    }
    report.journal.push_back("addreg " + where + "," + ToUtf8(op.name));
    return ERROR_SUCCESS;
}

std::u16string FolderOf(std::u16string_view path)
{
    size_t slash = path.rfind(u'\\');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(0, slash));
}

DWORD ApplyFile(FileSystem& files, const FileOp& op, SectionInstallReport& report, ULONG* tempCounter)
{
    const std::string target = ToUtf8(op.target);
    const AccessToken* caller = CurrentCaller();      // the calling process obeys its rights; targets inherit
    switch (op.kind) {
    case FileKind::Copy: {
        DWORD attributes = 0;
        const bool exists = files.GetAttributes(op.target, &attributes) == ERROR_SUCCESS;
        if ((op.flags & COPYFLG_NO_OVERWRITE) && exists) {
            report.journal.push_back("keep " + target);
            return ERROR_SUCCESS;
        }
        if ((op.flags & COPYFLG_REPLACEONLY) && !exists) {
            return ERROR_SUCCESS;
        }
        Ticks sourceTime = 0, targetTime = 0;
        if ((op.flags & COPYFLG_OVERWRITE_OLDER_ONLY) && exists &&
            files.LastWriteTime(op.source, &sourceTime) == ERROR_SUCCESS &&
            files.LastWriteTime(op.target, &targetTime) == ERROR_SUCCESS && targetTime >= sourceTime) {
            report.journal.push_back("keep " + target + " (not older)");
            return ERROR_SUCCESS;
        }
        files.CreateDirectories(FolderOf(op.target), caller);
        DWORD error = files.Copy(op.source, op.target, false, caller);
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
            // In use: the new file waits beside the old one and replaces it at the next reboot.
            const std::u16string temp = FolderOf(op.target) + u"\\SET" + FromUtf8(std::to_string(++*tempCounter)) + u".tmp";
            if ((error = files.Copy(op.source, temp, false, caller)) != ERROR_SUCCESS) {
                return error;
            }
            files.Move(temp, op.target, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING, caller);
            report.rebootNeeded = true;
            report.journal.push_back("copy " + ToUtf8(op.source) + " -> " + target + " (at reboot)");
            return ERROR_SUCCESS;
        }
        if (error == ERROR_SUCCESS) {
            report.journal.push_back("copy " + ToUtf8(op.source) + " -> " + target);
        }
        return error;
    }
    case FileKind::Delete: {
        DWORD error = files.Delete(op.target, caller);
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
            files.Move(op.target, u"", MOVEFILE_DELAY_UNTIL_REBOOT, caller);
            report.rebootNeeded = true;
            report.journal.push_back("delete " + target + " (at reboot)");
            return ERROR_SUCCESS;
        }
        if (error == ERROR_SUCCESS) {
            report.journal.push_back("delete " + target);
        }
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    case FileKind::Rename: {
        DWORD error = files.Move(op.source, op.target, MOVEFILE_REPLACE_EXISTING, caller);
        if (error == ERROR_SUCCESS) {
            report.journal.push_back("rename " + ToUtf8(op.source) + " -> " + target);
        }
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    }
    return ERROR_SUCCESS;
}

} // namespace

DWORD SectionInstaller::Install(const InfFile& inf, std::u16string_view sectionName,
                                const SectionInstallOptions& options, SectionInstallReport* report)
{
    *report = {};
    FileSystem& files = m_context.Service<FileSystem>();
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    Plan plan { inf, options, *report, files, options.sourceRoot.empty() ? FolderOf(inf.Path()) : options.sourceRoot };
    DWORD error = ERROR_SUCCESS;
    const InfSection* section = plan.Section(sectionName, 0, &error);
    if (!section) {
        return error;
    }
    for (const InfLine& line : section->lines) {
        if (!line.key) {
            continue;
        }
        const std::u16string& key = *line.key;
        DWORD e = ERROR_SUCCESS;
        if ((options.flags & SPINST_REGISTRY) && WideEqualNoCase(key, u"AddReg")) {
            e = plan.PlanRegistrySections(line, true);
        } else if ((options.flags & SPINST_REGISTRY) && WideEqualNoCase(key, u"DelReg")) {
            e = plan.PlanRegistrySections(line, false);
        } else if ((options.flags & SPINST_FILES) && WideEqualNoCase(key, u"CopyFiles")) {
            e = plan.PlanFileLines(line, FileKind::Copy);
        } else if ((options.flags & SPINST_FILES) && WideEqualNoCase(key, u"DelFiles")) {
            e = plan.PlanFileLines(line, FileKind::Delete);
        } else if ((options.flags & SPINST_FILES) && WideEqualNoCase(key, u"RenFiles")) {
            e = plan.PlanFileLines(line, FileKind::Rename);
        } else if ((options.flags & SPINST_REGSVR) && WideEqualNoCase(key, u"RegisterDlls")) {
            e = plan.PlanRegsvr(line, true);
        } else if ((options.flags & SPINST_UNREGSVR) && WideEqualNoCase(key, u"UnregisterDlls")) {
            e = plan.PlanRegsvr(line, false);
        }
        if (e != ERROR_SUCCESS) {
            return e;
        }
    }
    // Files first, so that registrations and settings that name them find them, as the installer does.
    ULONG temp = 0;
    for (const FileOp& op : plan.fileOps) {
        if (DWORD e = ApplyFile(files, op, *report, &temp); e != ERROR_SUCCESS) {
            return plan.Fail(e, 0, "cannot write " + ToUtf8(op.target));
        }
    }
    for (const RegOp& op : plan.registry) {
        if (DWORD e = ApplyRegistry(store, op, *report); e != ERROR_SUCCESS) {
            return plan.Fail(e, 0, "cannot write " + ToUtf8(KeyText(op)));
        }
    }
    for (const auto& [path, registering] : plan.regsvr) {
        report->journal.push_back(std::string(registering ? "regsvr " : "unregsvr ") + ToUtf8(path));
        if (m_register) {
            if (DWORD e = m_register(path, registering); e != ERROR_SUCCESS) {
                return plan.Fail(e, 0, "registration of " + ToUtf8(path) + " failed");
            }
        }
    }
    return ERROR_SUCCESS;
}

DWORD SectionInstaller::InstallServices(const InfFile& inf, std::u16string_view sectionName,
                                        const SectionInstallOptions& options, SectionInstallReport* report)
{
    *report = {};
    FileSystem& files = m_context.Service<FileSystem>();
    RegistryStore& store = m_context.Service<MachineRegistry>().Store();
    ServiceControlManager& scm = m_context.Service<ServiceControlManager>();
    Plan plan { inf, options, *report, files, options.sourceRoot.empty() ? FolderOf(inf.Path()) : options.sourceRoot };
    DWORD error = ERROR_SUCCESS;
    const InfSection* section = plan.Section(sectionName, 0, &error);
    if (!section) {
        return error;
    }
    for (const InfLine& line : section->lines) {
        if (DWORD e = plan.PlanService(line, store); e != ERROR_SUCCESS) {
            return e;
        }
    }
    for (ServiceOp& op : plan.services) {
        const std::string name = ToUtf8(op.config.name);
        if (!op.add) {
            DWORD e = scm.MarkForDelete(op.config.name);
            if (e == ERROR_SUCCESS) {
                report->journal.push_back("delservice " + name);
            }
            continue;
        }
        DWORD e = scm.Create(op.config);
        if (e == ERROR_SERVICE_EXISTS) {
            // Installing over an existing service updates its configuration.
            const std::u16string path = std::u16string(ServiceControlManager::kServicesKey) + u"\\" + op.config.name;
            auto dword = [](DWORD v) { std::vector<BYTE> b(4); std::memcpy(b.data(), &v, 4); return b; };
            store.PutValue(path, u"Type", REG_DWORD, dword(op.config.type));
            store.PutValue(path, u"Start", REG_DWORD, dword(op.config.start));
            store.PutValue(path, u"ErrorControl", REG_DWORD, dword(op.config.errorControl));
            store.PutValue(path, u"ImagePath", REG_EXPAND_SZ, RegStringBytes(op.config.imagePath));
            e = ERROR_SUCCESS;
        }
        if (e != ERROR_SUCCESS) {
            return plan.Fail(e, 0, "cannot create service " + name);
        }
        report->journal.push_back("addservice " + name);
        if (op.flags & SPSVCINST_ASSOCSERVICE) {
            report->associatedService = op.config.name;
        }
        RegistryKeyPtr serviceKey;
        const std::u16string path = std::u16string(ServiceControlManager::kServicesKey) + u"\\" + op.config.name;
        if (store.OpenKey(nullptr, path, { .access = KEY_ALL_ACCESS }, &serviceKey) != STATUS_SUCCESS) {
            return plan.Fail(ERROR_SERVICE_DOES_NOT_EXIST, 0, "service key of " + name + " is missing");
        }
        if (!op.description.empty()) {
            serviceKey->SetValue(u"Description", REG_SZ, RegStringBytes(op.description));
        }
        for (RegOp& reg : op.addReg) {
            if (!reg.root) {
                reg.relative = serviceKey;
            }
            if (DWORD r = ApplyRegistry(store, reg, *report); r != ERROR_SUCCESS) {
                return plan.Fail(r, 0, "cannot write the settings of service " + name);
            }
        }
    }
    return ERROR_SUCCESS;
}

} // namespace sim
