#include "user/window/shell_recorder.h"

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace sim {
namespace {

struct ButtonSet { UINT type; int buttons[3]; };
constexpr ButtonSet kButtonSets[] = {
    { .type = MB_OK, .buttons = { IDOK, 0, 0 } },
    { .type = MB_OKCANCEL, .buttons = { IDOK, IDCANCEL, 0 } },
    { .type = MB_ABORTRETRYIGNORE, .buttons = { IDABORT, IDRETRY, IDIGNORE } },
    { .type = MB_YESNOCANCEL, .buttons = { IDYES, IDNO, IDCANCEL } },
    { .type = MB_YESNO, .buttons = { IDYES, IDNO, 0 } },
    { .type = MB_RETRYCANCEL, .buttons = { IDRETRY, IDCANCEL, 0 } },
    { .type = MB_CANCELTRYCONTINUE, .buttons = { IDCANCEL, IDTRYAGAIN, IDCONTINUE } },
};

}  // namespace

int ShellRecorder::DefaultAnswer(UINT type)
{
    const UINT set = type & MB_TYPEMASK;
    const UINT index = (type & MB_DEFMASK) >> 8;
    for (const ButtonSet& b : kButtonSets) {
        if (b.type == set) {
            return index < 3 && b.buttons[index] ? b.buttons[index] : b.buttons[0];
        }
    }
    return IDOK;
}

void ShellRecorder::AnswerNextMessageBox(int answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void ShellRecorder::SetLaunchResult(UINT_PTR result)
{
    std::lock_guard lock(m_mutex);
    m_launchResult = result;
}

int ShellRecorder::MessageBox(HWND owner, std::u16string text, std::u16string caption, UINT type)
{
    std::lock_guard lock(m_mutex);
    int answer = DefaultAnswer(type);
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    m_boxes.push_back({ owner, std::move(text), std::move(caption), type, answer });
    return answer;
}

void ShellRecorder::Beep(UINT type)
{
    std::lock_guard lock(m_mutex);
    m_beeps.push_back(type);
}

UINT_PTR ShellRecorder::Launch(ShellCall launch)
{
    std::lock_guard lock(m_mutex);
    m_launches.push_back(std::move(launch));
    return m_launchResult;
}

std::vector<MessageBoxRecord> ShellRecorder::MessageBoxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<UINT> ShellRecorder::Beeps() const
{
    std::lock_guard lock(m_mutex);
    return m_beeps;
}

std::vector<ShellCall> ShellRecorder::Launches() const
{
    std::lock_guard lock(m_mutex);
    return m_launches;
}

}  // namespace sim

namespace {
sim::ShellRecorder& Recorder(const char* service) { return sim::RequireContext(service).Service<sim::ShellRecorder>(); }
std::u16string W(LPCWSTR s) { return sim::WideFromPointer(s); }
}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    return Recorder("MessageBoxW").MessageBox(owner, W(text), caption ? W(caption) : u"Error", type);
}

int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD) { return MessageBoxW(owner, text, caption, type); }

BOOL MessageBeep(UINT type)
{
    Recorder("MessageBeep").Beep(type);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show)
{
    const UINT_PTR r = Recorder("ShellExecuteW").Launch({ "ShellExecuteW", W(verb), W(file), W(parameters), W(directory), show });
    return reinterpret_cast<HINSTANCE>(r);
}

UINT WinExec(LPCSTR commandLine, UINT show)
{
    std::u16string line;
    for (const char* p = commandLine; p && *p; ++p) {
        line.push_back(char16_t(static_cast<unsigned char>(*p)));
    }
    const UINT_PTR r = Recorder("WinExec").Launch({ "WinExec", {}, line, {}, {}, int(show) });
    return r > 31 ? 33 : UINT(r);
}
