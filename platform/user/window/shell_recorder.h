#pragma once
// Message boxes, beeps, cursors set and the ShellExecuteW and WinExec launches of a machine's programs,
// recorded instead of shown or run (ctx.Service<sim::ShellRecorder>()). A message box returns at once: the
// next scripted answer, else the box's default button. A launch returns the result the test chose (42, a
// success, unless set). ShellExecuteExW runs the machine's programs: user/process/win_shell.h.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "user/window/window_types.h"

namespace sim {

class Context;

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    int answer = 0;
};

struct ShellCall {
    std::string call;                            // "ShellExecuteW", "WinExec"
    std::u16string verb;
    std::u16string file;
    std::u16string parameters;
    std::u16string directory;
    int show = 0;
};

class ShellRecorder {
public:
    explicit ShellRecorder(Context&) {}

    void AnswerNextMessageBox(int answer);
    void SetLaunchResult(UINT_PTR result);       // > 32 succeeds; an SE_ERR_* value fails

    int MessageBox(HWND owner, std::u16string text, std::u16string caption, UINT type);
    void Beep(UINT type);
    UINT_PTR Launch(ShellCall launch);

    std::vector<MessageBoxRecord> MessageBoxes() const;
    std::vector<UINT> Beeps() const;
    std::vector<ShellCall> Launches() const;

    // The button a box of this type answers with when nobody scripted one.
    static int DefaultAnswer(UINT type);

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    UINT_PTR m_launchResult = 42;
    std::vector<MessageBoxRecord> m_boxes;
    std::vector<UINT> m_beeps;
    std::vector<ShellCall> m_launches;
};

}  // namespace sim
