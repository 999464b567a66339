// Stand-in for the microphone page until it is built: an empty page of its template that switches beam
// forming through the driver and reads nothing back.
#include "pages/mic_enhancement.h"

#include "app/echomere_main.h"
#include "private_codes.h"

CMicEnhancement::CMicEnhancement(ULONG flag8, ULONG flag10, CEchomereMain* main)
    : CRGNDlg(IDD, main), m_templateId(IDD), m_flag8(flag8), m_flag10(flag10), m_main(main)
{
}

CMicEnhancement::CMicEnhancement(CEchomereMain* main) : CRGNDlg(IDD_BRANDED, main), m_templateId(IDD_BRANDED), m_main(main) {}

CMicEnhancement::~CMicEnhancement() = default;

bool CMicEnhancement::IsBeamFormingOn() { return m_beamForming; }

bool CMicEnhancement::SetBeamForming(int on)
{
    m_main->Link().BeamForming = ULONG(on);
    if (!m_main->Link().SendRequest(qhda::IOCTL_ECHOMERE_SET_BEAM_FORMING)) {
        m_main->LogDriverError();
        return false;
    }
    m_beamForming = on != 0;
    return true;
}

void CMicEnhancement::ReadDriverState() {}
void CMicEnhancement::RefreshTexts() {}
