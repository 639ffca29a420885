#pragma once

#include <QString>
#include <QStringList>

namespace controls {

enum class MsgButtons { OkOnly, OkCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Information, Warning, Question, Critical };

// Answers of the message box, with the platform's codes.
enum MsgResult : int { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct SaveDialogRequest
{
    QString title;
    QStringList filters;
    QString defaultSuffix;
    QString proposedName;   // the dialog opens in its folder with its name filled in; empty: none
};

// The runtime's boxes and the end of the program. Tests replace it to answer the boxes.
class Runtime
{
public:
    virtual ~Runtime() = default;

    // The box takes the window's caption as its title. The first button is the default;
    // Esc and closing the box give Cancel (OkCancel, YesNo, YesNoCancel) or Ok (OkOnly).
    virtual int msgBox(const QString &prompt, MsgButtons buttons = MsgButtons::OkOnly,
                       MsgIcon icon = MsgIcon::None) = 0;

    // A box that tells and asks nothing, shown without taking the keyboard focus: keys go on to
    // the box the user is typing in, and the notice stays until it is closed. Returns at once.
    virtual void notice(const QString &text, MsgIcon icon = MsgIcon::None) = 0;

    // The typed text; the empty text on Cancel.
    virtual QString inputBox(const QString &prompt, const QString &title) = 0;

    // The chosen file name; the empty text on Cancel.
    virtual QString saveFileName(const SaveDialogRequest &request) = 0;

    // Ends the program; the event loop stops once the running handler returns.
    virtual void end() = 0;

    // Reports a run-time error that no handler trapped, then ends the program.
    virtual void fatal(const QString &message) = 0;
};

} // namespace controls
