#pragma once
// A booted notebook whose co-installer run has a device key, with helpers to write the key's lists, put
// programs on the disk and start them as the machine's launcher does.
#include <string>
#include <vector>

#include "device.h"
#include "dvprep_machine.h"
#include "machine/module_catalog.h"
#include "registry/registry_store.h"
#include "user/core/win_sync.h"
#include "user/process/win_processes.h"

namespace dtest {

constexpr char kDeviceKey[] = "SOFTWARE\\Quintora\\Audio";

struct DeviceListsMachine : DvprepMachine {
    DeviceListsMachine()
    {
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
    }
    static std::vector<BYTE> Text(std::string_view text)
    {
        std::vector<BYTE> bytes;
        for (char c : text) {
            bytes.push_back(BYTE(c));
            bytes.push_back(0);
        }
        bytes.insert(bytes.end(), { 0, 0 });
        return bytes;
    }
    // A REG_SZ value of a key under HKLM.
    void Put(const std::string& key, const std::string& name, const std::string& data)
    {
        machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(key), sim::FromUtf8(name), REG_SZ, Text(data));
    }
    // One entry of a list under the device key.
    void Entry(const std::string& list, const std::string& name, const std::string& data)
    {
        Put(std::string(kDeviceKey) + "\\" + list, name, data);
    }
    // A catalog program on the disk in the system folder.
    void Program(const std::u16string& name, std::function<DWORD()> main)
    {
        machine.Catalog().AddProgram(name, std::move(main));
        PutFile(u"C:\\Windows\\System32\\" + name);
    }
    // Starts a program as the co-installer's process would; its id.
    DWORD Launch(const std::string& commandLine)
    {
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back('\0');
        STARTUPINFOA startup {};
        PROCESS_INFORMATION info {};
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            << commandLine;
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        Sleep(10);                                      // let it reach its wait
        return info.dwProcessId;
    }
    bool Running(DWORD id)
    {
        sim::Process* p = machine.Processes().Find(id);
        return p && !p->Exited();
    }
    double Seconds() const { return double(const_cast<sim::Machine&>(machine).Ctx().Scheduler().Now()) / 1e7; }

    dvprep::CDevice device;
};

// A program that runs until it is ended.
inline DWORD RunsForever()
{
    Sleep(24 * 3600 * 1000);
    return 0;
}

}  // namespace dtest
