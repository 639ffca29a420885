#pragma once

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

    int msgBox(const QString &prompt, MsgButtons buttons, MsgIcon icon) override;
    void notice(const QString &text, MsgIcon icon) override;
    QString inputBox(const QString &prompt, const QString &title) override;
    QString saveFileName(const SaveDialogRequest &request) override;
    void end() override;
    void fatal(const QString &message) override;

private:
    QString caption() const;

    QPointer<QWidget> m_window;
};

} // namespace controls
