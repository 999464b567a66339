// RUNDLL32.EXE's reading of its command line: the library path (quoted or not), the export, and the
// rest handed to the export without the blanks before it.
#include "user/process/rundll_host.h"

#include <gtest/gtest.h>

namespace {

TEST(RunDllCommand, LibraryExportAndRest)
{
    const struct Case {
        std::u16string_view line;
        bool ok;
        std::u16string library;
        std::string exportName, rest;
    } cases[] = {
        { u"\"RUNDLL32.EXE\"  C:\\Temp\\dvprep.dll,INIFilePart2  -Uhdaudio\\func_01 -R", true, u"C:\\Temp\\dvprep.dll",
          "INIFilePart2", "-Uhdaudio\\func_01 -R" },
        { u"rundll32 C:\\Temp\\dvprep.dll,CloseARWindow", true, u"C:\\Temp\\dvprep.dll", "CloseARWindow", "" },
        { u"rundll32.exe \"C:\\Program Files\\x.dll\",Entry a b", true, u"C:\\Program Files\\x.dll", "Entry", "a b" },
        { u"rundll32 C:\\Temp\\dvprep.dll", false, {}, {}, {} },
        { u"rundll32 C:\\Temp\\dvprep.dll, -R", false, {}, {}, {} },
        { u"rundll32", false, {}, {}, {} },
    };
    for (const Case& c : cases) {
        sim::RunDllCommand command;
        EXPECT_EQ(sim::ParseRunDllCommand(c.line, &command), c.ok);
        if (c.ok) {
            EXPECT_EQ(command.library, c.library);
            EXPECT_EQ(command.exportName, c.exportName);
            EXPECT_EQ(command.rest, c.rest);
        }
    }
}

}  // namespace
