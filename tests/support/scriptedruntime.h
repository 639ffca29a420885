#pragma once

#include <controls/runtime.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Answers the modal boxes from a script and records what was asked and told, so handler tests need
// no dialogs.
class ScriptedRuntime : public controls::Runtime
{
public:
    struct Box
    {
        QString prompt;
        controls::MsgButtons buttons;
        controls::MsgIcon icon;
    };
    struct Notice
    {
        QString text;
        controls::MsgIcon icon;
    };

    QList<int> msgBoxAnswers;             // taken in order; Cancel (or Ok for OkOnly) when none is left
    QStringList inputBoxAnswers;          // taken in order; "" when none is left
    QStringList saveFileNames;            // taken in order; "" (Cancel) when none is left
    std::function<void()> onMsgBox;       // runs while a box is "open", e.g. to check the window

    QList<Box> boxes;
    QList<Notice> notices;
    QList<QPair<QString, QString>> inputBoxes;   // prompt, title
    QList<controls::SaveDialogRequest> saveDialogs;
    int ends = 0;
    QStringList fatals;

    int msgBox(const QString &prompt, controls::MsgButtons buttons, controls::MsgIcon icon) override;
    void notice(const QString &text, controls::MsgIcon icon) override { notices.append({text, icon}); }
    QString inputBox(const QString &prompt, const QString &title) override;
    QString saveFileName(const controls::SaveDialogRequest &request) override;
    void end() override { ++ends; }
    void fatal(const QString &message) override { fatals.append(message); }
};
