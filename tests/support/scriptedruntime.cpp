/*
 * Records each request before answering it from the front of its scripted queue, so a test can
 * inspect the request even when no answer is left.
 */
#include "scriptedruntime.h"

int ScriptedRuntime::msgBox(const QString &prompt, controls::MsgButtons buttons, controls::MsgIcon icon)
{
    boxes.append({prompt, buttons, icon});
    // Runs before an answer is taken, so the hook can still append one.
    if (onMsgBox)
        onMsgBox();
    if (!msgBoxAnswers.isEmpty())
        return msgBoxAnswers.takeFirst();
    return buttons == controls::MsgButtons::OkOnly ? controls::MsgResult::Ok : controls::MsgResult::Cancel;
}

QString ScriptedRuntime::inputBox(const QString &prompt, const QString &title)
{
    inputBoxes.append({prompt, title});
    return inputBoxAnswers.isEmpty() ? QString() : inputBoxAnswers.takeFirst();
}

QString ScriptedRuntime::saveFileName(const controls::SaveDialogRequest &request)
{
    saveDialogs.append(request);
    return saveFileNames.isEmpty() ? QString() : saveFileNames.takeFirst();
}
