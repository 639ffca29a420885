#pragma once

#include <controls/form1.h>
#include <termlist/recoveryform.h>

#include <functional>
#include <memory>

class QObject;

namespace app {

// The recovery copy of the window's term list: it follows the list from the start, and a copy
// left over by an instance that no longer runs is offered once the window shows its welcome.
class Recovery
{
public:
    Recovery(controls::Form1 &form, QObject *window, const QString &folder = termlist::RecoveryCopy::defaultFolder());
    ~Recovery();
    Recovery(const Recovery &) = delete;
    Recovery &operator=(const Recovery &) = delete;

    termlist::RecoveryCopy &copy() { return m_copy; }

private:
    controls::Form1 &m_form;
    termlist::RecoveryCopy m_copy;
    std::unique_ptr<QObject> m_firstActivation;
};

// SIGTERM, SIGINT and SIGHUP run beforeEnd, then end the program by the same signal with its
// default action, so the parent sees how it ended. A signal ignored at start stays ignored. They are
// taken on a thread of their own, at every moment of the program: while the event loop runs, every
// window hides at once; once it has ended, endProgram has the windows. A program that calls this
// ends through endProgram.
void endOnSignals(std::function<void()> beforeEnd);

// The end once the event loop has returned status: every window hides at once, and the copy's
// last changes (its removal, after the user's answer) are waited for on the disk at most 5 s.
// Returns status when they are there; else ends the program with status at once, without running
// down, since a thread of the copy's is still in a call on the disk.
int endProgram(Recovery &recovery, int status);

} // namespace app
