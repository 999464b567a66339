#include "user/process/command_line.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "sim/context.h"
#include "user/files/file_system.h"
#include "user/process/outside_programs.h"

namespace {

using sim::ToUtf8;

std::vector<std::string> Utf8(const std::vector<std::u16string>& args)
{
    std::vector<std::string> out;
    for (const auto& a : args) {
        out.push_back(ToUtf8(a));
    }
    return out;
}

TEST(CommandLine, SplitsAsTheRuntimeDoes)
{
    struct Case { std::u16string_view line; std::vector<std::string> args; };
    const Case cases[] = {
        { u"msiexec.exe /i \"C:\\Pkg\\a b.msi\" /qn", { "msiexec.exe", "/i", "C:\\Pkg\\a b.msi", "/qn" } },
        { u"a\\\\\\\"b \"c\\\\\" d", { "a\\\"b", "c\\", "d" } },        // 3 backslashes + quote, 2 + quote
        { u"x \"say \"\"hi\"\"\" y", { "x", "say \"hi\"", "y" } },
        { u"  spaced\t\tout  ", { "spaced", "out" } },
        { u"C:\\dir\\ \"\"", { "C:\\dir\\", "" } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(sim::SplitCommandLine(c.line)), c.args) << ToUtf8(c.line);
    }
}

TEST(CommandLine, ResolvesTheProgramAsCreateProcessDoes)
{
    sim::FileSystem files;
    auto put = [&](std::u16string_view path) {
        sim::FilePath resolved;
        files.Resolve(path, &resolved);
        files.CreateDirectories(resolved.Parent().ToString());
        ASSERT_EQ(files.WriteAll(path, std::vector<BYTE> { 'M', 'Z' }), ERROR_SUCCESS);
    };
    put(u"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe");
    put(u"C:\\Program.exe");
    put(u"C:\\Windows\\System32\\RUNDLL32.EXE");
    put(u"C:\\App\\helper.exe");
    put(u"C:\\Tools\\tool.exe");
    const sim::ProgramSearch search { .applicationFolder = u"C:\\App", .currentFolder = u"C:\\Work",
                                      .path = { u"C:\\Tools" } };
    struct Case { std::u16string_view line; DWORD error; std::string path; std::string arguments; };
    const Case cases[] = {
        { u"\"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe\" /startup", ERROR_SUCCESS,
          "C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe", "/startup" },
        // Unquoted with a blank: the shorter prefix wins when such a file exists.
        { u"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe /startup", ERROR_SUCCESS, "C:\\Program.exe",
          "Files\\Quintora\\Audio\\OrvPanel.exe /startup" },
        { u"rundll32 C:\\Windows\\TEMP\\dvprep.dll,INIFilePart2 x", ERROR_SUCCESS,
          "C:\\Windows\\System32\\RUNDLL32.EXE", "C:\\Windows\\TEMP\\dvprep.dll,INIFilePart2 x" },
        { u"helper", ERROR_SUCCESS, "C:\\App\\helper.exe", "" },         // the application's folder first
        { u"tool.exe -v", ERROR_SUCCESS, "C:\\Tools\\tool.exe", "-v" },  // then PATH
        { u"missing.exe", ERROR_FILE_NOT_FOUND, "", "" },
        { u"   ", ERROR_INVALID_PARAMETER, "", "" },
    };
    for (const Case& c : cases) {
        sim::ResolvedProgram resolved = sim::ResolveProgram(files, c.line, search);
        EXPECT_EQ(resolved.error, c.error) << ToUtf8(c.line);
        EXPECT_EQ(ToUtf8(resolved.path), c.path) << ToUtf8(c.line);
        EXPECT_EQ(ToUtf8(resolved.arguments), c.arguments) << ToUtf8(c.line);
    }
}

TEST(OutsidePrograms, RecordTheirCommandLineAndFollowTheirScript)
{
    sim::Context context;
    auto& programs = context.Service<sim::OutsidePrograms>();
    programs.Script(u"msiexec.exe", { .exitCode = 1605, .duration = sim::Seconds(3) });
    programs.Script(u"uninst.exe", { .exitCode = 0 });
    EXPECT_TRUE(programs.IsStandIn(u"C:\\Windows\\System32\\MSIEXEC.EXE"));
    EXPECT_FALSE(programs.IsStandIn(u"C:\\Program Files\\Quintora\\Audio\\OrvPanel.exe"));
    auto script = programs.Start(u"C:\\Windows\\System32\\msiexec.exe", u"msiexec.exe /X{01234567-89AB-CDEF-0123-456789ABCDEF} /qn", true);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->exitCode, 1605u);
    EXPECT_EQ(script->duration, sim::Seconds(3));
    EXPECT_FALSE(programs.Start(u"C:\\x\\notepad.exe", u"notepad", false));
    const auto runs = programs.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(ToUtf8(runs[0].commandLine), "msiexec.exe /X{01234567-89AB-CDEF-0123-456789ABCDEF} /qn");
    EXPECT_TRUE(runs[0].elevated);
    EXPECT_EQ(runs[0].exitCode, 1605u);
}

} // namespace
