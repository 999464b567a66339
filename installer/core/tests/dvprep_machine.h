#pragma once
// A notebook without a codec and one 64-bit process of the co-installer, the test's thread acting as its
// thread: the machine's files, registry and clock, and helpers to read what the log wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wide_string.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "machine/testing/sibling_setup.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/core/system_info.h"
#include "user/files/file_system.h"

namespace dtest {

constexpr char16_t kMarker[] = u"C:\\Windows\\System32\\LOG_DVPREP.DAT";
constexpr char16_t kLog[] = u"C:\\Windows\\System32\\DVPREP.LOG";

struct DvprepMachine {
    // `profile`, when given, replaces the configured Windows before the system libraries are made;
    // `token` is the co-installer process's (by default SYSTEM's, as the device installer's).
    explicit DvprepMachine(sim::MachineConfig config = {}, const sim::WindowsVersion* profile = nullptr,
                           sim::TokenKind token = sim::TokenKind::ByImage)
        : tokenKind(token), machine(std::move(config))
    {
        if (profile) {
            machine.Ctx().Service<sim::SystemInfo>().SetVersion(*profile);
        }
        sim::UseCatalogModules(machine.Ctx());
        sim::AddSiblingSetupStandIns(machine.Ctx());
    }

    sim::FileSystem& Files() { return machine.Ctx().Service<sim::FileSystem>(); }
    // Writes a file, making the folders it needs.
    void PutFile(std::u16string_view path, std::string_view content = "")
    {
        Files().CreateDirectories(path.substr(0, path.rfind(u'\\')));
        ASSERT_EQ(Files().WriteAll(path, { reinterpret_cast<const BYTE*>(content.data()), content.size() }),
                  ERROR_SUCCESS);
    }
    bool Exists(std::u16string_view path)
    {
        DWORD attributes = 0;
        return Files().GetAttributes(path, &attributes) == ERROR_SUCCESS;
    }
    std::string Contents(std::u16string_view path)
    {
        std::vector<BYTE> data;
        if (Files().ReadAll(path, &data) != ERROR_SUCCESS) {
            return {};
        }
        return { data.begin(), data.end() };
    }
    // The log's lines without their CRLF.
    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        const std::string text = Contents(kLog);
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    sim::TokenKind tokenKind;
    sim::Machine machine;
    sim::Process& process = machine.Processes().Create({ .imageName = u"C:\\Windows\\System32\\drvinst.exe",
                                                         .is32Bit = false, .token = tokenKind });
    sim::ProcessScope scope { process };
};

}  // namespace dtest
