// Stand-ins for the main window's language, hot-key and remote-close operations until those are built:
// no language library is loaded (the program's own English strings serve), no hot key is read, and a
// close message ends the panel.
#include "app/echomere_main.h"

LANGID CEchomereMain::LoadLanguage(LANGID language) { return language; }

void CEchomereMain::SetTrayMenuTexts() {}

void CEchomereMain::RefreshTexts() {}

void CEchomereMain::CreatePageFont() {}

bool CEchomereMain::ReadHotKeySettings() { return false; }

LRESULT CEchomereMain::OnClosePanel(WPARAM, LPARAM)
{
    if (m_hWnd != nullptr && m_timerId != 0) {
        KillTimer(m_timerId);
        m_timerId = 0;
    }
    OnExit();
    return 0;
}
