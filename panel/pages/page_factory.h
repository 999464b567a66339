#pragma once
// Where the main window gets its pages: one call per page class, each a new, not yet created object. Tests
// hand the main window a factory of recording doubles.
#include <memory>

#include "pages/config.h"
#include "pages/dlg_dolby.h"
#include "pages/dlg_eq_profiles.h"
#include "pages/dlg_srs.h"
#include "pages/dsr_dlg.h"
#include "pages/help.h"
#include "pages/mic_enhancement.h"

namespace orv {

class PageFactory {
public:
    virtual ~PageFactory() = default;
    virtual std::unique_ptr<CConfig> Config(CEchomereMain* main) = 0;
    virtual std::unique_ptr<CHelp> Help(int flag, CEchomereMain* main) = 0;
    virtual std::unique_ptr<CMicEnhancement> Mic(ULONG flag8, ULONG flag10, CEchomereMain* main) = 0;
    virtual std::unique_ptr<CMicEnhancement> BrandedMic(CEchomereMain* main) = 0;
    virtual std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) = 0;
    virtual std::unique_ptr<CDlgSRS> Srs(CEchomereMain* main) = 0;
    virtual std::unique_ptr<CDlgDolby> Dolby(CEchomereMain* main) = 0;
    virtual std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) = 0;
};

// The program's own pages.
PageFactory& ProgramPages();

}  // namespace orv
