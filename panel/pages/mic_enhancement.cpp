/*
 * Runs a dialog page that shows and changes microphone processing switches held by the driver, in
 * one of two forms fixed by the constructor. A click changes m_switches, copies the values into
 * the words of the main window's link, and then sends request codes; ReadDriverState goes the
 * other way, from driver to link to switches and controls. The standard form sends its four words
 * together through ApplySettings, while the alternate form sends the clicked word and lets
 * FollowNoiseReduction derive the rest. OnInitDialog binds the controls and puts up defaults
 * before it reads the driver, so the driver's state is what finally shows.
 */
#include "pages/mic_enhancement.h"

#include <iterator>

#include "app/echomere_main.h"
#include "pages/forte_about.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "res/mic_enhancement_resource_ids.h"

namespace {

using qhda::IOCTL_ECHOMERE_GET_BEAM_FORMING;
using qhda::IOCTL_ECHOMERE_GET_ECHO_CANCELLATION;
using qhda::IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION;
using qhda::IOCTL_ECHOMERE_GET_SPEAKER_NR;
using qhda::IOCTL_ECHOMERE_SET_BEAM_FORMING;
using qhda::IOCTL_ECHOMERE_SET_ECHO_CANCELLATION;
using qhda::IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE;
using qhda::IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION;
using qhda::IOCTL_ECHOMERE_SET_SPEAKER_NR;

constexpr ULONG kMinEqVersion = 10;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kTopLeftPixel = 0xFF000000;

// The driver's defaults in the reset-defaults word.
constexpr ULONG kDefaultBeamForming = 1u << 3;
constexpr ULONG kDefaultSpeakerNoiseReduction = 1u << 4;
constexpr ULONG kDefaultEchoCancellation = 1u << 5;
constexpr ULONG kDefaultNoiseReduction = 1u << 6;

// The enhancement mode word of the alternate form.
constexpr ULONG kModeEchoCancellation = 1;
constexpr ULONG kModeBeamForming = 2;

// InitStandardForm shows or hides this whole set and ShowMode checks one of it, so the radio of a
// further mode has to be listed here too.
constexpr int kModeRadios[] = { IDC_VOICE_NONE, IDC_VOICE_RECOGNITION, IDC_VOICE_SPEAKERPHONE };
constexpr int kDirectionControls[] = { IDC_VOICE_DIRECTION_GROUP, IDC_VOICE_UNIDIRECTIONAL, IDC_VOICE_OMNIDIRECTIONAL };
// Pictures and labels are bound with one shared index that runs to the size of m_hintPictures, 3,
// so both lists need three entries in matching order.
constexpr int kHintPictures[] = { IDC_VOICE_HINT_PICTURE_1, IDC_VOICE_HINT_PICTURE_2, IDC_VOICE_HINT_PICTURE_3 };
constexpr int kHintLabels[] = { IDC_VOICE_HINT_LABEL_1, IDC_VOICE_HINT_LABEL_2, IDC_VOICE_HINT_LABEL_3 };

// A control and the string it shows.
struct TextRow {
    int id;
    UINT text;
};
constexpr TextRow kStandardTexts[] = {
    { IDC_VOICE_GROUP, IDS_VOICE_OPTIONS }, { IDC_VOICE_NONE, IDS_VOICE_NONE },
    { IDC_VOICE_RECOGNITION, IDS_VOICE_RECOGNITION }, { IDC_VOICE_SPEAKERPHONE, IDS_VOICE_SPEAKERPHONE },
    { IDC_VOICE_DIRECTION_GROUP, IDS_VOICE_BEAM }, { IDC_VOICE_OMNIDIRECTIONAL, IDS_VOICE_OMNI },
    { IDC_VOICE_UNIDIRECTIONAL, IDS_VOICE_UNI }, { IDC_VOICE_LINK, IDS_VOICE_LEARN_MORE },
};
constexpr TextRow kAlternateTexts[] = {
    { IDC_VOICE_GROUP, IDS_VOICE_OPTIONS }, { IDC_VOICE_BEAM_BOX, IDS_VOICE_BEAM }, { IDC_VOICE_ECHO_BOX, IDS_VOICE_ECHO },
};
// The tooltips of each form, the Reset button's last.
constexpr TextRow kStandardTips[] = {
    { IDC_VOICE_RECOGNITION, IDS_VOICE_TIP_NR }, { IDC_VOICE_SPEAKERPHONE, IDS_VOICE_TIP_ALL },
    { IDC_VOICE_OMNIDIRECTIONAL, IDS_VOICE_TIP_OMNI }, { IDC_VOICE_UNIDIRECTIONAL, IDS_VOICE_TIP_UNI },
    { IDC_VOICE_RESET, IDS_RESET_TIP },
};
constexpr TextRow kAlternateTips[] = {
    { IDC_VOICE_BEAM_BOX, IDS_VOICE_TIP_UNI }, { IDC_VOICE_ECHO_BOX, IDS_VOICE_TIP_ALL }, { IDC_VOICE_RESET, IDS_RESET_TIP },
};

// The mode the standard form shows for the driver's noise-reduction and echo-cancellation words.
int ModeRadio(ULONG noiseReduction, ULONG echoCancellation)
{
    // Noise reduction decides first: words 1 and 0 give Recognition, 1 and 1 give Speakerphone,
    // and 0 and 1 give None, although echo cancellation is on. ResetStandardForm treats that last
    // pair differently and leaves the radios alone.
    if (noiseReduction == 0) {
        return IDC_VOICE_NONE;
    }
    return echoCancellation != 0 ? IDC_VOICE_SPEAKERPHONE : IDC_VOICE_RECOGNITION;
}

// The result is 0 or 1 rather than the masked value, as the fields of Switches require: a word of
// 0x48 with mask 1 << 3 gives 1, not 8.
int Bit(ULONG word, ULONG mask) { return (word & mask) != 0 ? 1 : 0; }

}  // namespace

BEGIN_MESSAGE_MAP(CMicEnhancement, CRGNDlg)
    ON_BN_CLICKED(IDC_VOICE_NONE, OnNoEnhancement)
    ON_BN_CLICKED(IDC_VOICE_RECOGNITION, OnVoiceRecognition)
    ON_BN_CLICKED(IDC_VOICE_SPEAKERPHONE, OnSpeakerphone)
    ON_BN_CLICKED(IDC_VOICE_UNIDIRECTIONAL, OnUnidirectional)
    ON_BN_CLICKED(IDC_VOICE_OMNIDIRECTIONAL, OnOmnidirectional)
    ON_BN_CLICKED(IDC_VOICE_BEAM_BOX, OnBeamFormingBox)
    ON_BN_CLICKED(IDC_VOICE_ECHO_BOX, OnEchoBox)
    ON_BN_CLICKED(IDC_VOICE_ABOUT, OnAbout)
    ON_BN_CLICKED(IDC_VOICE_RESET, OnReset)
END_MESSAGE_MAP()

CMicEnhancement::CMicEnhancement(ULONG flag8, ULONG flag10, CEchomereMain* main)
    : CRGNDlg(IDD, main), m_main(main), m_templateId(IDD), m_alternate(false), m_beamFormingOffered(flag8 != 0 ? 1 : 0),
      m_modesOffered(flag10 != 0 ? 1 : 0)
{
}

// The main window is asked for its flags while the members are initialised, so main must not be
// null here.
CMicEnhancement::CMicEnhancement(CEchomereMain* main)
    : CRGNDlg(IDD_BRANDED, main), m_main(main), m_templateId(IDD_BRANDED), m_alternate(true),
      m_beamFormingOffered(main->MicFlag8() != 0 ? 1 : 0), m_modesOffered(main->MicFlag10() != 0 ? 1 : 0)
{
    // These values stand only until ReadDriverState, at the end of OnInitDialog, replaces both
    // with what the link holds.
    m_switches.beamForming = 1;
    m_switches.echoCheck = 1;
}

CMicEnhancement::~CMicEnhancement() = default;

void CMicEnhancement::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    if (m_bound) {
        return;                                  // the controls are bound once, at the first initialisation
    }
    m_bound = true;
    DDX_Control(dx, IDC_VOICE_PICTURE, m_picture);
    // The picture belongs to both forms. The alternate form stops after its logo, so its link,
    // hint pictures and hint labels never get a window and must not be used there.
    if (m_alternate) {
        DDX_Control(dx, IDC_VOICE_VENDOR_LOGO, m_vendorLogo);
        return;
    }
    DDX_Control(dx, IDC_VOICE_LINK, m_link);
    for (size_t i = 0; i < m_hintPictures.size(); ++i) {
        DDX_Control(dx, kHintPictures[i], m_hintPictures[i]);
        DDX_Control(dx, kHintLabels[i], m_hintLabels[i]);
    }
}

BOOL CMicEnhancement::OnInitDialog()
{
    // The base call comes first because it leads to DoDataExchange, which binds the picture, logo
    // and link that the steps below use.
    CRGNDlg::OnInitDialog();
    // Both forms take the standard form's layout; in the alternate one it reaches only the first group box,
    // which both templates place alike.
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    orv::SetItemString(*this, IDC_VOICE_RESET, *m_main, IDS_RESET);
    if (m_alternate) {
        InitAlternateForm();
    } else {
        InitStandardForm();
    }
    m_tooltip.Ensure(this);
    // False registers the tips for the first time; RefreshTexts later passes true to replace their
    // text.
    SetTooltips(false);
    // This comes after the form's own setup, which checks default buttons and would otherwise
    // overwrite the state reported by the driver.
    ReadDriverState();
    return TRUE;
}

void CMicEnhancement::InitAlternateForm()
{
    SetTexts();
    // The same flag decides in FollowNoiseReduction whether the mode word is sent. Without it the
    // page has neither logo nor About button, and the echo and beam forming boxes work on their
    // own words alone.
    if (m_main->Flag40000000()) {
        m_vendorLogo.m_bGreyWhenDisabled = FALSE;
        m_vendorLogo.SetBitmaps(IDB_VENDOR_LOGO, kWhite);
        m_vendorLogo.Invalidate();
    } else {
        Show(IDC_VOICE_ABOUT, false);
    }
    // Only visibility changes here. The beam forming switch still takes the driver's value and
    // still counts in FollowNoiseReduction, even when its box is hidden.
    if (!m_beamFormingOffered || m_main->Flag10000()) {
        for (int id : { IDC_VOICE_BEAM_BOX, IDC_VOICE_BEAM_NOTE, IDC_VOICE_GROUP }) {
            Show(id, false);
        }
    }
}

void CMicEnhancement::InitStandardForm()
{
    for (size_t i = 0; i < m_hintPictures.size(); ++i) {
        m_hintPictures[i].ShowWindow(SW_HIDE);
        m_hintLabels[i].ShowWindow(SW_HIDE);
    }
    SetTexts();
    Show(IDC_VOICE_GROUP, m_modesOffered != 0);
    for (int id : kModeRadios) {
        Show(id, m_modesOffered != 0);
    }
    // None and Omnidirectional are starting values for the controls only; m_switches is not
    // changed, and ReadDriverState sets the checks again.
    ShowMode(IDC_VOICE_NONE);
    Check(IDC_VOICE_OMNIDIRECTIONAL, true);
    Check(IDC_VOICE_UNIDIRECTIONAL, false);
    ShowPicture(false);
    // The two conditions are independent: a direction that is not offered stays visible but
    // greyed, while Flag10000 hides the group and both radios whether or not they are enabled.
    for (int id : kDirectionControls) {
        if (!m_beamFormingOffered) {
            Enable(id, false);
        }
        if (m_main->Flag10000()) {
            Show(id, false);
        }
    }
    m_link.SetLinkUrl(orv::kVoiceEnhancementsWebAddress);
}

BOOL CMicEnhancement::PreTranslateMessage(MSG* msg)
{
    // The tooltip gets the message before the base class, which may consume it and so keep it from
    // being dispatched.
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

void CMicEnhancement::SetTexts()
{
    if (m_alternate) {
        for (const TextRow& row : kAlternateTexts) {
            orv::SetItemString(*this, row.id, *m_main, row.text);
        }
        SetDlgItemText(IDC_VOICE_BEAM_NOTE, CString(u"(") + orv::PageString(*m_main, IDS_VOICE_DIRECTIONAL) + CString(u")"));
        return;
    }
    for (const TextRow& row : kStandardTexts) {
        orv::SetItemString(*this, row.id, *m_main, row.text);
    }
}

// Adding and updating must walk the same rows, or an update would name a control that was never
// added. That holds because m_alternate is set only in the constructors.
void CMicEnhancement::SetTooltips(bool update)
{
    auto set = [&](const TextRow& row) {
        const CString tip = orv::PageString(*m_main, row.text);
        if (update) {
            m_tooltip.Update(GetDlgItem(row.id), tip);
        } else {
            m_tooltip.Add(GetDlgItem(row.id), tip);
        }
    };
    if (m_alternate) {
        for (const TextRow& row : kAlternateTips) {
            set(row);
        }
    } else {
        for (const TextRow& row : kStandardTips) {
            set(row);
        }
    }
}

void CMicEnhancement::RefreshTexts()
{
    // Before the window exists there are no controls to change, and nothing is lost: OnInitDialog
    // fetches all these strings itself.
    if (m_hWnd == nullptr) {
        return;
    }
    orv::SetItemString(*this, IDC_VOICE_RESET, *m_main, IDS_RESET);
    SetTexts();
    SetTooltips(true);
}

void CMicEnhancement::ReadDriverState()
{
    orv::DriverLink& link = m_main->Link();
    // An entry stays false when its request fails, and all four do when the version is below 10,
    // so the page can tell a reported value from an old one.
    bool read[4] {};
    if (link.EqVersion >= kMinEqVersion) {
        // The order fixes the meaning of the index in read: 0 is noise reduction, 1 echo
        // cancellation and 2 speaker noise reduction. Reordering the codes means changing the
        // tests below.
        const ULONG codes[] = { IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_GET_ECHO_CANCELLATION,
                                IOCTL_ECHOMERE_GET_SPEAKER_NR, IOCTL_ECHOMERE_GET_BEAM_FORMING };
        for (size_t i = 0; i < std::size(codes); ++i) {
            read[i] = orv::SendOrLog(*m_main, codes[i]);
        }
    }
    // The alternate form shows the link's words as they stand, without consulting read. It leaves
    // noiseReduction alone, since FollowNoiseReduction computes that switch afresh after each
    // click.
    if (m_alternate) {
        m_switches.echoCheck = link.EchoCancellation != 0 ? 1 : 0;
        Check(IDC_VOICE_ECHO_BOX, m_switches.echoCheck != 0);
        m_switches.beamForming = link.BeamForming != 0 ? 1 : 0;
        Check(IDC_VOICE_BEAM_BOX, m_switches.beamForming != 0);
        ShowPicture(m_switches.beamForming != 0);
        return;
    }
    // The switches the driver reported are the page's too, so the next choice sends back what the user
    // did not touch as it was.
    if (read[0]) {
        m_switches.noiseReduction = link.MicNoiseReduction != 0 ? 1 : 0;
    }
    if (read[1]) {
        m_switches.echoCancellation = link.EchoCancellation != 0 ? 1 : 0;
    }
    if (read[2]) {
        m_switches.speakerNoiseReduction = link.SpeakerNoiseReduction != 0 ? 1 : 0;
    }
    ShowMode(ModeRadio(link.MicNoiseReduction, link.EchoCancellation));
    m_switches.beamForming = link.BeamForming != 0 ? 1 : 0;
    ShowDirection(m_switches.beamForming != 0);
}

void CMicEnhancement::ApplySettings()
{
    orv::DriverLink& link = m_main->Link();
    // A request is given only its code, so the values have to be in the link before the first
    // send. The handlers change just the switches that their choice affects; the others go out
    // again with their current values.
    link.MicNoiseReduction = ULONG(m_switches.noiseReduction);
    link.EchoCancellation = ULONG(m_switches.echoCancellation);
    link.SpeakerNoiseReduction = ULONG(m_switches.speakerNoiseReduction);
    link.BeamForming = ULONG(m_switches.beamForming);
    // Where beam forming is not offered, the direction radios and the picture are left as they
    // are.
    if (m_beamFormingOffered) {
        ShowDirection(m_switches.beamForming != 0);
    }
    // The test comes after the link and the controls are updated: with version 9 the choice still
    // shows on the page and stays in the link, but no request is sent.
    if (link.EqVersion < kMinEqVersion) {
        return;
    }
    for (ULONG code : { IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_SET_ECHO_CANCELLATION,
                        IOCTL_ECHOMERE_SET_SPEAKER_NR, IOCTL_ECHOMERE_SET_BEAM_FORMING }) {
        orv::SendOrLog(*m_main, code);
    }
}

void CMicEnhancement::FollowNoiseReduction()
{
    orv::DriverLink& link = m_main->Link();
    // Callers must store the new box states in m_switches first, as both inputs are read from
    // there. Echo cancellation off and beam forming on gives 1; noise reduction drops to 0 only
    // when both are off.
    m_switches.noiseReduction = (m_switches.echoCheck || m_switches.beamForming) ? 1 : 0;
    link.MicNoiseReduction = ULONG(m_switches.noiseReduction);
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION);
    if (m_main->Flag40000000()) {
        // The mode values are separate bits and add up: echo cancellation alone gives 1, beam
        // forming alone 2, both 3 and neither 0.
        link.MicEnhancementMode = (m_switches.echoCheck ? kModeEchoCancellation : 0) |
                                  (m_switches.beamForming ? kModeBeamForming : 0);
        orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE);
    }
}

void CMicEnhancement::OnNoEnhancement()
{
    ShowMode(IDC_VOICE_NONE);
    Check(IDC_VOICE_UNIDIRECTIONAL, false);
    Check(IDC_VOICE_OMNIDIRECTIONAL, true);
    // Without an enhancement no direction can be chosen. Beam forming has to be 0 before
    // ApplySettings, because ShowDirection would enable this radio again if it were still on.
    Enable(IDC_VOICE_UNIDIRECTIONAL, false);
    m_switches.noiseReduction = m_switches.echoCancellation = m_switches.speakerNoiseReduction = 0;
    m_switches.beamForming = 0;
    ApplySettings();
}

void CMicEnhancement::OnVoiceRecognition()
{
    // This undoes the greying left by OnNoEnhancement. The direction itself is not changed, so
    // beam forming goes out with the value it had.
    if (m_beamFormingOffered) {
        Enable(IDC_VOICE_UNIDIRECTIONAL, true);
    }
    ShowMode(IDC_VOICE_RECOGNITION);
    m_switches.noiseReduction = 1;
    m_switches.echoCancellation = m_switches.speakerNoiseReduction = 0;
    ApplySettings();
}

void CMicEnhancement::OnSpeakerphone()
{
    ShowMode(IDC_VOICE_SPEAKERPHONE);
    if (m_beamFormingOffered) {
        Enable(IDC_VOICE_UNIDIRECTIONAL, true);
    }
    // Recognition and Speakerphone both have noise reduction on; the other two switches make the
    // difference, and here they go on together.
    m_switches.noiseReduction = m_switches.echoCancellation = m_switches.speakerNoiseReduction = 1;
    ApplySettings();
}

void CMicEnhancement::OnUnidirectional()
{
    Check(IDC_VOICE_UNIDIRECTIONAL, true);
    Check(IDC_VOICE_OMNIDIRECTIONAL, false);
    m_switches.beamForming = 1;
    ApplySettings();
}

void CMicEnhancement::OnOmnidirectional()
{
    m_switches.beamForming = 0;
    Check(IDC_VOICE_UNIDIRECTIONAL, false);
    Check(IDC_VOICE_OMNIDIRECTIONAL, true);
    m_main->Link().BeamForming = 0;
    ApplySettings();
}

void CMicEnhancement::OnBeamFormingBox()
{
    // The new state comes from the page's switch, not from the control, and Check then makes the
    // box agree with it whatever the click did to the button.
    m_switches.beamForming = m_switches.beamForming ? 0 : 1;
    Check(IDC_VOICE_BEAM_BOX, m_switches.beamForming != 0);
    m_main->Link().BeamForming = ULONG(m_switches.beamForming);
    ShowPicture(m_switches.beamForming != 0);
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_BEAM_FORMING);
    FollowNoiseReduction();
}

void CMicEnhancement::OnEchoBox()
{
    m_switches.echoCheck = m_switches.echoCheck ? 0 : 1;
    Check(IDC_VOICE_ECHO_BOX, m_switches.echoCheck != 0);
    // This form keeps its echo state in echoCheck and leaves echoCancellation unused, but both
    // forms write the same word of the link.
    m_main->Link().EchoCancellation = ULONG(m_switches.echoCheck);
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_ECHO_CANCELLATION);
    FollowNoiseReduction();
}

void CMicEnhancement::OnAbout()
{
    CForteAbout about;
    about.DoModal();
}

void CMicEnhancement::OnReset()
{
    // The defaults word means nothing until the main window reports it as known, so until then
    // Reset changes neither the page nor the driver.
    if (!m_main->ResetDefaultsKnown()) {
        return;
    }
    const ULONG defaults = m_main->Link().ResetDefaultsWord;
    if (m_alternate) {
        ResetAlternateForm(defaults);
    } else {
        ResetStandardForm(defaults);
    }
}

// Only the beam forming and echo bits are used; noise reduction follows from them and not from its
// own default bit. Defaults of 0x28 turn both boxes on and noise reduction with them, while 0x40
// alone leaves all three off.
void CMicEnhancement::ResetAlternateForm(ULONG defaults)
{
    orv::DriverLink& link = m_main->Link();
    m_switches.beamForming = Bit(defaults, kDefaultBeamForming);
    Check(IDC_VOICE_BEAM_BOX, m_switches.beamForming != 0);
    link.BeamForming = ULONG(m_switches.beamForming);
    ShowPicture(m_switches.beamForming != 0);
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_BEAM_FORMING);
    m_switches.echoCheck = Bit(defaults, kDefaultEchoCancellation);
    Check(IDC_VOICE_ECHO_BOX, m_switches.echoCheck != 0);
    link.EchoCancellation = ULONG(m_switches.echoCheck);
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_ECHO_CANCELLATION);
    FollowNoiseReduction();
}

void CMicEnhancement::ResetStandardForm(ULONG defaults)
{
    // This block has to precede the three assignments below, since enabling Unidirectional depends
    // on their old values. If beam forming is not offered, its default bit is ignored and the
    // current switch is sent again.
    if (m_beamFormingOffered) {
        m_switches.beamForming = Bit(defaults, kDefaultBeamForming);
        Check(IDC_VOICE_UNIDIRECTIONAL, m_switches.beamForming != 0);
        Check(IDC_VOICE_OMNIDIRECTIONAL, m_switches.beamForming == 0);
        // Off, Unidirectional stays usable only while an enhancement is on (as it was before this reset).
        Enable(IDC_VOICE_UNIDIRECTIONAL,
               m_switches.beamForming != 0 || m_switches.noiseReduction != 0 || m_switches.echoCancellation != 0);
        ShowPicture(m_switches.beamForming != 0);
    }
    // Each switch takes its own bit, so the result need not match what a mode click sets: defaults
    // of 0x60 show Speakerphone with speaker noise reduction off, whereas OnSpeakerphone turns it
    // on.
    m_switches.speakerNoiseReduction = Bit(defaults, kDefaultSpeakerNoiseReduction);
    m_switches.echoCancellation = Bit(defaults, kDefaultEchoCancellation);
    m_switches.noiseReduction = Bit(defaults, kDefaultNoiseReduction);
    const bool noise = m_switches.noiseReduction != 0;
    const bool echo = m_switches.echoCancellation != 0;
    if (!noise && !echo) {
        ShowMode(IDC_VOICE_NONE);
    } else if (noise && echo) {
        ShowMode(IDC_VOICE_SPEAKERPHONE);
    } else if (noise) {
        ShowMode(IDC_VOICE_RECOGNITION);
    }                                            // echo cancellation alone is no mode: the radios stay
    ApplySettings();
}

bool CMicEnhancement::IsBeamFormingOn() { return m_switches.beamForming != 0; }

bool CMicEnhancement::SetBeamForming(int on)
{
    // The old value is kept for a failed send. The controls are touched only after success, so the
    // switch is all that has to be put back on the page.
    const int before = m_switches.beamForming;
    m_switches.beamForming = on != 0 ? 1 : 0;
    m_main->Link().BeamForming = ULONG(m_switches.beamForming);
    if (!orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_BEAM_FORMING)) {
        m_switches.beamForming = before;
        return false;
    }
    // The alternate form's box keeps its state: the remote switch shows only in the picture.
    ShowDirection(m_switches.beamForming != 0);
    return true;
}

void CMicEnhancement::ShowMode(int radio)
{
    // Each radio is set explicitly because BM_SETCHECK does not clear the other buttons of a
    // group.
    for (int id : kModeRadios) {
        Check(id, id == radio);
    }
}

// Turning the direction off leaves Unidirectional enabled or greyed as it was, so callers such as
// OnNoEnhancement decide that themselves.
void CMicEnhancement::ShowDirection(bool on)
{
    if (on) {
        Redraw(IDC_VOICE_UNIDIRECTIONAL);
        Check(IDC_VOICE_OMNIDIRECTIONAL, false);
        Check(IDC_VOICE_UNIDIRECTIONAL, true);
        if (m_beamFormingOffered) {
            Enable(IDC_VOICE_UNIDIRECTIONAL, true);
        }
    } else {
        Check(IDC_VOICE_OMNIDIRECTIONAL, true);
        Check(IDC_VOICE_UNIDIRECTIONAL, false);
    }
    ShowPicture(on);
}

void CMicEnhancement::ShowPicture(bool on)
{
    // The picture has no window until DoDataExchange has bound it, and a call before then does
    // nothing.
    if (m_picture.GetSafeHwnd() == nullptr) {
        return;
    }
    const UINT id = on ? IDB_VOICE_BEAM_ON : IDB_VOICE_BEAM_OFF;
    // The id is recorded only when SetBitmap succeeds; a failure records 0, even if another
    // picture was recorded before.
    m_pictureShown = m_picture.SetBitmap(id, TRUE, kTopLeftPixel, 0, 0) ? id : 0;
    m_picture.Invalidate();
    m_picture.ShowWindow(SW_SHOW);
}

void CMicEnhancement::Check(int id, bool on)
{
    // An id without a control is skipped, so shared code such as ShowDirection need not ask which
    // form is up. BM_SETCHECK sends no click notification, so setting a check here does not run
    // the click handlers again.
    if (CWnd* control = GetDlgItem(id)) {
        control->SendMessage(BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void CMicEnhancement::Enable(int id, bool on)
{
    if (CWnd* control = GetDlgItem(id)) {
        control->EnableWindow(on ? TRUE : FALSE);
    }
}

void CMicEnhancement::Show(int id, bool on)
{
    if (CWnd* control = GetDlgItem(id)) {
        control->ShowWindow(on ? SW_SHOW : SW_HIDE);
    }
}

void CMicEnhancement::Redraw(int id)
{
    if (CWnd* control = GetDlgItem(id)) {
        control->Invalidate();
    }
}
