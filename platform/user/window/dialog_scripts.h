#pragma once
// What a test wants done to the dialogs a program opens, as a service of the machine
// (ctx.Service<sim::DialogScripts>()). For a template id (0: any), the first step runs when the dialog has
// finished WM_INITDIALOG and is shown; each later step runs when its modal loop next finds no message
// waiting. A modal loop whose script is used up and that is still open after the time limit (virtual time)
// is ended with -1 and recorded as a failure, so a test that forgot to close a dialog fails instead of
// hanging.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/duration.h"
#include "user/window/window_types.h"

namespace sim {

class Context;

class DialogScripts {
public:
    using Step = std::function<void(HWND dialog)>;
    explicit DialogScripts(Context&) {}

    void When(WORD templateId, Step step);       // appends a step for the next dialog of that template
    void SetTimeLimit(Duration limit) { m_limit = limit; }
    Duration TimeLimit() const { return m_limit; }

    // Dialog manager side.
    void Opened(HWND dialog, WORD templateId);
    bool RunNextStep(HWND dialog);               // false when the dialog has no step left
    void RecordFailure(std::string what);
    std::vector<std::string> Failures() const;
    size_t Opens(WORD templateId) const;

private:
    struct Pending {
        WORD templateId;
        std::deque<Step> steps;
    };
    mutable std::mutex m_mutex;
    std::vector<Pending> m_pending;              // per template, in the order tests asked
    std::map<HWND, std::deque<Step>> m_active;
    std::map<WORD, size_t> m_opens;
    std::vector<std::string> m_failures;
    Duration m_limit = Seconds(600);
};

}  // namespace sim
