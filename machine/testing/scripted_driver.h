#pragma once
// A function driver whose answers are a script, for tests of a program's device-control handling without
// the real driver. It registers and enables the interfaces the script names and creates its links; each
// device-control code gets the scripted status, reply bytes and Information (codes the script lacks get
// STATUS_INVALID_DEVICE_REQUEST), and every request is recorded with its input. The script is the machine's
// DriverScript service; fill it before the machine boots.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guid.h"
#include "kernel/io_types.h"

namespace sim {

class Context;

constexpr const char16_t* kScriptedModule = u"Scripted.sys";
constexpr const char16_t* kScriptedService = u"scripted";

struct ScriptedReply {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<BYTE> data;                 // copied to the output, as much as it holds
    std::optional<ULONG_PTR> information;   // unset: the bytes copied
    ULONG delayMilliseconds = 0;            // the request is held this long (virtual time) before it completes
};

struct ScriptedRequest {
    ULONG code = 0;
    std::u16string fileName;
    std::vector<BYTE> input;
    ULONG outputLength = 0;
};

class DriverScript {
public:
    explicit DriverScript(Context&) {}

    void AddInterface(const GUID& classGuid, std::u16string reference)
    {
        std::lock_guard lock(m_mutex);
        m_interfaces.push_back({ classGuid, std::move(reference) });
    }
    void AddLink(std::u16string dosName)  // "\DosDevices\NAME"
    {
        std::lock_guard lock(m_mutex);
        m_links.push_back(std::move(dosName));
    }
    void SetReply(ULONG code, ScriptedReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[code] = std::move(reply);
    }
    std::optional<ScriptedReply> Reply(ULONG code) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_replies.find(code);
        return it == m_replies.end() ? std::nullopt : std::optional(it->second);
    }
    void Record(ScriptedRequest request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    std::vector<ScriptedRequest> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<std::pair<GUID, std::u16string>> Interfaces() const
    {
        std::lock_guard lock(m_mutex);
        return m_interfaces;
    }
    std::vector<std::u16string> Links() const
    {
        std::lock_guard lock(m_mutex);
        return m_links;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<GUID, std::u16string>> m_interfaces;
    std::vector<std::u16string> m_links;
    std::map<ULONG, ScriptedReply> m_replies;
    std::vector<ScriptedRequest> m_requests;
};

NTSTATUS ScriptedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace sim
