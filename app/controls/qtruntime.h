#pragma once

#include "qtdialogsettings.h"
#include "runtime.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace controls {

// The runtime over Qt's standard dialogs; the boxes are modal to the window, the notices not.
class QtRuntime : public Runtime
{
public:
    // The window the boxes belong to.
    void setWindow(QWidget *window) { m_window = window; }
    // Loads what the first box of a run would load while the user waits, a piece at a time, once
    // the user first presses a key or a button in the window.
    void prepareFirstBox();
    // Where in the window a notice may stand when it can't stand beside it: no box to type into is
    // there. Asked for when a notice shows, so the area can be built when first needed.
    void setNoticeArea(std::function<QWidget *()> area) { m_noticeArea = std::move(area); }
    void setNoticeArea(QWidget *area) { setNoticeArea([area = QPointer(area)]() -> QWidget * { return area; }); }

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
    std::function<QWidget *()> m_noticeArea;
    QPointer<QWidget> m_notice;   // the one shown; a new notice takes its place
    DialogSettings m_dialogSettings;
};

} // namespace controls
