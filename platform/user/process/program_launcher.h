#pragma once
// Starts programs of the machine as simulated processes. The program is the file CreateProcess's search
// finds (command_line.h); what runs is, by the file's name (or the module a copied file holds), either a
// recorder stand-in for a program from outside the package (outside_programs.h), which takes its
// scripted virtual time and ends with its scripted code, or a program of the machine's catalog, which
// the machine connects through SetProgramLookup. A file that is neither is ERROR_BAD_EXE_FORMAT.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"
#include "kernel/ke_types.h"
#include "sim/object.h"
#include "user/process/command_line.h"

namespace sim {

class Context;
class Process;
class Thread;

// What a process handle refers to: a notification event of its own (objects are known by their body, so
// two handles' objects never share one), signalled by the launcher when the process's main thread ends;
// and the process for its exit code and termination.
class ProcessObject final : public Object {
public:
    ProcessObject(Context& context, Process& process);
    ~ProcessObject() override;
    void* Body() override { return &m_ended; }
    Process& Target() const { return m_process; }
    void SignalEnded();

private:
    Context& m_context;
    Process& m_process;
    KEVENT m_ended {};
};

struct LaunchRequest {
    std::u16string applicationName;         // may be empty
    std::u16string commandLine;
    std::u16string currentDirectory;        // empty: the parent's
    bool elevated = false;
    bool suspended = false;
};

struct LaunchResult {
    DWORD error = 0;
    Process* process = nullptr;
    Thread* mainThread = nullptr;
};

class ProgramLauncher {
public:
    explicit ProgramLauncher(Context& context);

    // The catalog program of a file name ("OrvPanel.exe"), or an empty function when there is none.
    using ProgramLookup = std::function<std::function<DWORD()>(const std::u16string& fileName)>;
    void SetProgramLookup(ProgramLookup lookup);

    // From the calling process (its folder and current folder start the search).
    LaunchResult Launch(const LaunchRequest& request);
    ULONG ParentOf(ULONG processId) const;  // 0 when it was not started by a process of the machine
    Thread* MainThreadOf(ULONG processId) const;    // null for a process this launcher did not start
    // A process object for a process this launcher started (signalled at once when it already ended), or
    // null for any other process.
    ProcessObject* NewProcessObject(ULONG processId);
    void ForgetProcessObject(ProcessObject* object);

private:
    Context& m_context;
    mutable std::mutex m_lock;
    ProgramLookup m_lookup;
    std::map<ULONG, ULONG> m_parents;
    std::map<ULONG, Thread*> m_mainThreads;
    std::map<ULONG, std::vector<ProcessObject*>> m_objects;     // live process objects, by process id
    std::map<ULONG, bool> m_ended;
};

} // namespace sim
