#pragma once
// Stand-ins for the sibling setup program that lies outside the package: its program "Norvex.exe" (a
// process that runs until it is ended, with the version resource that names it; with the arguments
// "/VistaWaveRT DLL DEVICE-ID" it loads that co-installer library and calls its VistaWaveRTWA), its library
// "NORVEXDLL64.DLL" whose export "DvPrepIsQtraACLinkDevice" answers as a test scripts it and records each
// call, its 32-bit program "Norvex32.exe", and two programs that are not it: "Lookalike.exe" with another
// description and "Plain.exe" with no version resource at all.
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

class Context;
class Process;

// What DvPrepIsQtraACLinkDevice answers and what it was asked.
class SiblingLibraryScript {
public:
    struct Call {
        std::string hardwareId;
        DWORD platformCode;
        std::string folder;
    };
    explicit SiblingLibraryScript(Context&) {}
    void SetAnswer(DWORD answer) { m_answer = answer; }
    DWORD Answer() const { return m_answer; }
    void Record(Call call) { m_calls.push_back(std::move(call)); }
    const std::vector<Call>& Calls() const { return m_calls; }

private:
    DWORD m_answer = 0;
    std::vector<Call> m_calls;
};

constexpr char16_t kSiblingFolder[] = u"C:\\Program Files\\Quintora\\Vandrel";

// Adds the stand-ins to the machine's catalog and their files under kSiblingFolder.
void AddSiblingSetupStandIns(Context& context);
// Starts the program `name` of kSiblingFolder as a 64-bit process, with the arguments after its name.
Process& StartSiblingProgram(Context& context, std::u16string_view name = u"Norvex.exe",
                             std::u16string_view arguments = {});

}  // namespace sim
