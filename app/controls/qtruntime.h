#pragma once

#include "qtdialogsettings.h"
#include "runtime.h"

#include <QPointer>
#include <QWidget>

namespace controls {

// The runtime over Qt's standard dialogs; the boxes are modal to the window, the notices not.
class QtRuntime : public Runtime
{
public:
    // The window the boxes belong to. Once it is first drawn, what the first box of a run would
    // load while the user waits is loaded, a piece at a time.
    void setWindow(QWidget *window);
    // Where in the window a notice may stand when it can't stand beside it: no box to type into is there.
    void setNoticeArea(QWidget *area) { m_noticeArea = area; }

    int msgBox(const QString &prompt, MsgButtons buttons, MsgIcon icon) override;
    void notice(const QString &text, MsgIcon icon) override;
    QString inputBox(const QString &prompt, const QString &title) override;
    QString saveFileName(const SaveDialogRequest &request) override;
    void end() override;
    void fatal(const QString &message) override;

private:
    QString caption() const;
    QString askSaveFileName(const SaveDialogRequest &request);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_noticeArea;
    QPointer<QWidget> m_notice;   // the one shown; a new notice takes its place
    DialogSettings m_dialogSettings;
};

} // namespace controls
