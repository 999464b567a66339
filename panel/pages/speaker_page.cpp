/*
 * Joins a speaker helper with the pictures of the page. The helper's order matters: it must be
 * created and searched, then opened, before a layout can be applied. The pictures are independent
 * of that and follow a table from port function to control ids; they start hidden.
 */
#include "pages/speaker_page.h"

#include <array>

#include "app/echomere_main.h"
#include "res/dormant_pages_resource_ids.h"

namespace {

// Pictures: 3040/3041 front, 3042/3043 rear, 3044/3045 center and subwoofer, 3046/3047 side, 3048/3049
// the inner pair of the side speakers.
struct PictureRow {
    int function;
    std::array<int, 4> pictures;
    // How many leading ids count; the zeros after them are padding. Function 2 has a count of 2
    // and gives 3044 and 3045.
    size_t count;
};
constexpr PictureRow kPictures[] = {
    { 1, { 3040, 3041, 3042, 3043 }, 4 },
    { 2, { 3044, 3045, 0, 0 }, 2 },
    { 3, { 3046, 3047, 3048, 3049 }, 4 },
    { 4, { 3040, 3041, 3046, 3047 }, 4 },
    { 5, { 3042, 3043, 3048, 3049 }, 4 },
};

}  // namespace

SpeakerPage::SpeakerPage(CEchomereMain* main) : CRGNDlg(IDD, main) {}

SpeakerPage::~SpeakerPage() = default;

BOOL SpeakerPage::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    SetBackgroundMode(4);
    HideLayoutPictures();
    return TRUE;
}

std::span<const int> SpeakerPage::PicturesOf(int portFunction)
{
    for (const PictureRow& row : kPictures) {
        if (row.function == portFunction) {
            // The span points into the constant table, so it stays valid after the return.
            return { row.pictures.data(), row.count };
        }
    }
    return {};
}

DWORD SpeakerPage::SpeakerConfigOf(int layoutType)
{
    switch (layoutType) {
    case 1: return DSSPEAKER_QUAD;
    case 3: return DSSPEAKER_5POINT1;
    default: return DSSPEAKER_STEREO;
    }
}

void SpeakerPage::CreateSpeakerHelper()
{
    // Replaces an existing helper, whose destructor closes its device; the new one has to be
    // opened again.
    m_helper = std::make_unique<SpeakerConfigHelper>(kDeviceText);
    m_helper->Find();
}

void SpeakerPage::ReleaseSpeakerHelper() { m_helper.reset(); }

void SpeakerPage::OpenSpeakerDevice(HWND window)
{
    // Without an enumerated device there is nothing to open, and the helper stays closed.
    if (m_helper != nullptr && m_helper->Enumerated()) {
        m_helper->Open(window != nullptr ? window : m_hWnd);
    }
}

void SpeakerPage::CloseSpeakerDevice()
{
    if (m_helper != nullptr) {
        m_helper->Close();
    }
}

void SpeakerPage::SetLayoutType(int layoutType)
{
    if (m_helper == nullptr) {
        // A helper made here is not open yet, so this call applies nothing; OpenSpeakerDevice must
        // come before the next one.
        CreateSpeakerHelper();
    }
    if (m_helper->IsOpen()) {
        m_helper->Apply(SpeakerConfigOf(layoutType));
    }
}

void SpeakerPage::HideLayoutPictures()
{
    for (int id = IDC_SPEAKERS_PICTURE_FIRST; id < IDC_SPEAKERS_PICTURE_FIRST + IDC_SPEAKERS_PICTURE_COUNT; ++id) {
        if (CWnd* picture = GetDlgItem(id)) {
            picture->ShowWindow(SW_HIDE);
        }
    }
}

void SpeakerPage::ShowLayoutPictures(int portFunction)
{
    // Adds to what is visible: when the function changes, call HideLayoutPictures first or the
    // former pictures stay.
    for (int id : PicturesOf(portFunction)) {
        if (CWnd* picture = GetDlgItem(id)) {
            picture->ShowWindow(SW_SHOW);
        }
    }
}
