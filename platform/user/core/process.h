#pragma once
// A simulated user-mode process: command line, current directory, bitness, modules, handle table, threads,
// exit code, debug output, and a slot of per-process statics so that two instances of one program can run in
// one machine. Its threads are simulated threads of the machine whose ProcessId is the process's id.
//
// A process ends when its main thread returns or any of its threads calls ExitProcess: the exit code is set,
// every handle is closed (files get their cleanup and close requests), and its other threads end at their
// next wait of the process (WaitFor*, Sleep) with ProcessExit.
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

    // Ends the process with `exitCode` (once; later calls do nothing).
    void End(DWORD exitCode);
    bool Exited() const;
    bool Ending() const;                                // set under the scheduler's lock
    DWORD ExitCode() const;                             // STILL_ACTIVE until it ended
    // Blocks the calling simulated thread until the process ended or `timeout` passed; true if it ended.
    bool WaitForExit(Duration timeout = Duration { kNever });
    // Blocks the calling simulated thread until every thread the process started has ended or `timeout`
    // passed; true if they all ended.
    bool WaitForThreads(Duration timeout);
    // Destroys the process's statics on the calling thread, which acts as a thread of the process (a
    // ProcessScope), so what their destructors call reaches the machine. The machine's shutdown does this
    // once the process's threads are gone; statics still there go with the process object.
    void ReleaseStatics();

private:
    struct ThreadState {
        LONG suspendCount = 0;
        DWORD exitCode = STILL_ACTIVE;
        bool ended = false;
    };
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
    bool m_exited = false;                                     // scheduler's lock
    DWORD m_exitCode = STILL_ACTIVE;                           // scheduler's lock
    std::mutex m_staticsMutex;
    std::unordered_map<std::type_index, std::unique_ptr<void, void (*)(void*)>> m_statics;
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
