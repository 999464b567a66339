#pragma once
// A simulated user-mode process: command line, current directory, bitness, modules, handle table, threads,
// exit code, debug output, and a slot of per-process statics so that two instances of one program can run in
// one machine. Its threads are simulated threads of the machine whose ProcessId is the process's id.
//
// A process ends when its main thread returns or any of its threads calls ExitProcess, or when it is ended
// from outside (TerminateProcess, the machine's shutdown). Either way the exit code is set, its other
// threads end at their next wait of the process (WaitFor*, Sleep, message waits) with ProcessExit, and
// every handle is closed (files get their cleanup and close requests).
//
// Its statics go as a program's do on Windows, in the reverse order of their making, on a thread of the
// process while the machine can still be reached:
// - ended by one of its own threads, that thread destroys them once the other threads are gone and before
//   the handles close, as the C runtime's exit does; its own windows are still there meanwhile;
// - ended from outside, no code of the process should run: the system takes its windows at once (they are
//   gone without a message to them; a thread sending to one returns at once), closes its handles, and the
//   last of its threads to leave frees the statics, finding nothing of the process left to reach.
// While a thread destroys them, the process's end no longer takes that thread out of its waits. Statics of
// a process whose threads never ran or never left go with the process object.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "sim/duration.h"
#include "user/core/process_handles.h"
#include "user/core/process_token.h"
#include "user/core/win_types.h"

namespace sim {

class Context;
class Thread;

// Thrown by ExitProcess; the process's thread wrapper (or a test calling from a ProcessScope) catches it.
struct ProcessExit {
    DWORD exitCode = 0;
};

struct ProcessOptions {
    std::u16string imageName = u"program.exe";
    std::u16string commandLine;                 // as GetCommandLineW returns it; empty: the image name
    std::u16string currentDirectory = u"C:\\Windows\\system32";
    bool is32Bit = true;                        // the programs are 32-bit programs on a 64-bit system
    ULONG sessionId = 1;
    TokenKind token = TokenKind::ByImage;
};

class Process {
public:
    Process(Context& context, ULONG id, ProcessOptions options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    Context& Machine() const { return m_context; }
    ULONG Id() const { return m_id; }
    bool Is32Bit() const { return m_options.is32Bit; }
    ULONG SessionId() const { return m_options.sessionId; }
    const std::u16string& ImageName() const { return m_options.imageName; }
    const std::u16string& CommandLine() const { return m_commandLine; }
    std::u16string CurrentDirectory() const;
    void SetCurrentDirectory(std::u16string directory);
    ProcessHandles& Handles() { return m_handles; }
    const AccessToken& Token() const { return m_token; }

    std::vector<std::u16string> Modules() const;
    void AddModule(std::u16string name);
    // A process whose modules cannot be listed (a protected one): module snapshots of it fail.
    void SetRefusesModuleList(bool refuses);
    bool RefusesModuleList() const;
    // A protected process: OpenProcess grants only its limited rights (terminate, query, synchronize).
    void SetProtected(bool isProtected);
    bool IsProtected() const;

    void AppendDebugOutput(std::u16string_view text);
    std::u16string DebugOutput() const;

    // The process's instance of T, made on first use (as T(Process&) when it has such a constructor) and
    // destroyed with the process.
    template <class T>
    T& Statics()
    {
        std::lock_guard lock(m_staticsMutex);
        auto it = m_statics.find(std::type_index(typeid(T)));
        if (it == m_statics.end()) {
            m_staticsOrder.push_back(std::type_index(typeid(T)));
            T* created;
            if constexpr (std::is_constructible_v<T, Process&>) {
                created = new T(*this);
            } else {
                created = new T();
            }
            it = m_statics.emplace(std::type_index(typeid(T)),
                                   std::unique_ptr<void, void (*)(void*)>(created, [](void* p) { delete static_cast<T*>(p); }))
                     .first;
        }
        return *static_cast<T*>(it->second.get());
    }

    // Starts the main thread; its return value is the process's exit code.
    bool Start(std::function<DWORD()> main);
    // A new thread of the process, optionally suspended until ResumeThread. Null when the machine is
    // stopping. The thread object is waitable and signalled when the thread ends.
    // notStarted runs instead of the body when the process ends before the thread's body began.
    Thread* CreateThread(std::function<DWORD()> body, bool suspended, std::string name = {},
                         std::function<void()> notStarted = {});
    // ResumeThread: the previous suspend count, or -1 for a thread of another process.
    LONG Resume(Thread& thread);
    DWORD ThreadExitCode(const Thread& thread) const;  // STILL_ACTIVE while it runs

    // Ends the process with `exitCode` (once; later calls do nothing): called on one of its own threads, as
    // its exit; from anywhere else, as its termination.
    void End(DWORD exitCode);
    bool Exited() const;
    // Whether the process's end takes its threads out of their waits: from End on, except while a thread
    // destroys its statics (under the scheduler's lock).
    bool Ending() const;
    DWORD ExitCode() const;                             // STILL_ACTIVE until it ended
    // Blocks the calling simulated thread until the process ended or `timeout` passed; true if it ended.
    bool WaitForExit(Duration timeout = Duration { kNever });
    // Blocks the calling simulated thread until every thread the process started has ended (and so its
    // statics are gone, when it ended) or `timeout` passed; true if they all ended.
    bool WaitForThreads(Duration timeout);

private:
    struct ThreadState {
        LONG suspendCount = 0;
        DWORD exitCode = STILL_ACTIVE;
        bool ended = false;
    };
    bool OthersEndedLocked(const Thread* self) const;
    void LeaveThread(Thread& thread, DWORD code, bool mayRelease);
    void ReleaseStatics();
    void CloseAllHandles();

    Context& m_context;
    const ULONG m_id;
    const ProcessOptions m_options;
    const std::u16string m_commandLine;
    ProcessHandles m_handles;
    const AccessToken m_token;
    mutable std::mutex m_mutex;
    std::u16string m_currentDirectory;
    std::vector<std::u16string> m_modules;
    bool m_refusesModuleList = false;
    bool m_protected = false;
    std::u16string m_debugOutput;
    std::unordered_map<const Thread*, ThreadState> m_threads;  // guarded by the scheduler's lock
    bool m_ending = false;                                     // scheduler's lock
    bool m_releasing = false;                                  // scheduler's lock
    bool m_exited = false;                                     // scheduler's lock
    DWORD m_exitCode = STILL_ACTIVE;                           // scheduler's lock
    std::mutex m_staticsMutex;
    std::unordered_map<std::type_index, std::unique_ptr<void, void (*)(void*)>> m_statics;
    std::vector<std::type_index> m_staticsOrder;               // in the order they were made
};

// Makes the calling simulated thread (a test's attached thread) act as a thread of `process` for the scope.
class ProcessScope {
public:
    explicit ProcessScope(Process& process);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    Thread& m_thread;
    ULONG m_previous;
};

}  // namespace sim
