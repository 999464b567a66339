// The program's pages, as the main window asks for them.
#include "pages/page_factory.h"

namespace orv {
namespace {

// Hands each new page to the caller as its owner and keeps no pointer to it, so two calls for the
// same page give two separate objects.
class ProgramPageFactory final : public PageFactory {
public:
    std::unique_ptr<CConfig> Config(CEchomereMain* main) override { return std::make_unique<CConfig>(main); }
    std::unique_ptr<CHelp> Help(int flag, CEchomereMain* main) override { return std::make_unique<CHelp>(flag, main); }
    std::unique_ptr<CMicEnhancement> Mic(ULONG flag8, ULONG flag10, CEchomereMain* main) override
    {
        return std::make_unique<CMicEnhancement>(flag8, flag10, main);
    }
    // The same class as Mic gives; the constructor without the two flags makes the difference.
    std::unique_ptr<CMicEnhancement> BrandedMic(CEchomereMain* main) override { return std::make_unique<CMicEnhancement>(main); }
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override { return std::make_unique<CDSRDlg>(main); }
    std::unique_ptr<CDlgSRS> Srs(CEchomereMain* main) override { return std::make_unique<CDlgSRS>(main); }
    std::unique_ptr<CDlgDolby> Dolby(CEchomereMain* main) override { return std::make_unique<CDlgDolby>(main); }
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override { return std::make_unique<CDlgEQProfiles>(main); }
};

}  // namespace

// Stateless, so one object serves every process.
PageFactory& ProgramPages()
{
    // Built on the first call, which C++ guards against threads arriving together; the reference
    // stays valid until the program ends.
    static ProgramPageFactory pages;
    return pages;
}

}  // namespace orv
