#include "user/process/program_launcher.h"

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "kernel/dispatcher.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/outside_programs.h"

namespace sim {

ProcessObject::ProcessObject(Context& context, Process& process, Thread& mainThread)
    : Object(ObjectType::Other), m_context(context), m_process(process), m_thread(mainThread)
{
    m_context.Handles().AddRef(&m_thread);
}

ProcessObject::~ProcessObject() { m_context.Handles().Release(&m_thread); }

// Waits on a process are waits on its main thread's dispatcher header.
void* ProcessObject::Body() { return &KernelThread(m_thread)->Header; }

ProgramLauncher::ProgramLauncher(Context& context) : m_context(context)
{
    context.Service<OutsidePrograms>();
    context.Service<ProcessTable>();
}

void ProgramLauncher::SetProgramLookup(ProgramLookup lookup)
{
    std::lock_guard lock(m_lock);
    m_lookup = std::move(lookup);
}

ULONG ProgramLauncher::ParentOf(ULONG processId) const
{
    std::lock_guard lock(m_lock);
    auto it = m_parents.find(processId);
    return it == m_parents.end() ? 0 : it->second;
}

Thread* ProgramLauncher::MainThreadOf(ULONG processId) const
{
    std::lock_guard lock(m_lock);
    auto it = m_mainThreads.find(processId);
    return it == m_mainThreads.end() ? nullptr : it->second;
}

LaunchResult ProgramLauncher::Launch(const LaunchRequest& request)
{
    LaunchResult result;
    FileSystem& files = m_context.Service<FileSystem>();
    Process* parent = CurrentProcess();
    ProgramSearch search;
    if (parent) {
        search.currentFolder = parent->CurrentDirectory();
        std::u16string image = parent->ImageName();
        const size_t slash = image.rfind(u'\\');
        search.applicationFolder = slash == std::u16string::npos ? std::u16string() : image.substr(0, slash);
    }
    ResolvedProgram program;
    if (!request.applicationName.empty()) {
        program.path = files.ActualPath(request.applicationName);
        program.error = program.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    } else {
        program = ResolveProgram(files, request.commandLine, search);
    }
    if (program.error != ERROR_SUCCESS) {
        result.error = program.error;
        return result;
    }
    const std::u16string fileName = program.path.substr(program.path.rfind(u'\\') + 1);
    const std::u16string module = files.ModuleIdentity(program.path);
    std::function<DWORD()> main;
    OutsidePrograms& outside = m_context.Service<OutsidePrograms>();
    if (outside.IsStandIn(fileName)) {
        const std::u16string commandLine = request.commandLine;
        const bool elevated = request.elevated;
        const std::u16string path = program.path;
        main = [&outside, path, commandLine, elevated]() -> DWORD {
            std::optional<OutsideProgramScript> script = outside.Start(path, commandLine, elevated);
            if (script && script->duration.ticks > 0) {
                Sleep(DWORD(script->duration.ticks / Milliseconds(1).ticks));
            }
            return script ? script->exitCode : 0;
        };
    } else {
        ProgramLookup lookup;
        {
            std::lock_guard lock(m_lock);
            lookup = m_lookup;
        }
        if (lookup) {
            main = lookup(module.empty() ? fileName : module);
        }
    }
    if (!main) {
        result.error = ERROR_BAD_EXE_FORMAT;
        return result;
    }
    ProcessOptions options;
    options.imageName = program.path;
    options.commandLine = request.commandLine.empty() ? u"\"" + program.path + u"\"" : request.commandLine;
    options.currentDirectory = !request.currentDirectory.empty() ? request.currentDirectory
                               : parent                          ? parent->CurrentDirectory()
                                                                 : files.SystemDirectory();
    Process& child = m_context.Service<ProcessTable>().Create(options);
    files.MapImage(program.path);
    const std::u16string imagePath = program.path;
    Thread* thread = child.CreateThread(
        [&child, &files, imagePath, main = std::move(main)]() -> DWORD {
            DWORD code = 0;
            try {
                code = main();
            } catch (const ProcessExit& exit) {
                files.UnmapImage(imagePath);
                throw;
            }
            files.UnmapImage(imagePath);
            child.End(code);
            return code;
        },
        request.suspended, "main");
    if (!thread) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    {
        std::lock_guard lock(m_lock);
        m_parents[child.Id()] = parent ? parent->Id() : 0;
        m_mainThreads[child.Id()] = thread;
    }
    result.process = &child;
    result.mainThread = thread;
    return result;
}

} // namespace sim
