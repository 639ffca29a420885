#include "qtruntime.h"

#include "qtboxwindow.h"
#include "qtnotice.h"
#include "qtsavedialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWindow>

namespace controls {

namespace {

QMessageBox::Icon boxIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: break;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Critical: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Prepares the first box of a run once the user first presses a key or a button in the window:
// every box is at least one more step away (the welcome screen shows only the menu bar), and the
// start, like a window the user never touches, pays nothing. What pays, measured, is the icons of
// the boxes and their buttons: the first one loads the icon theme and Qt's icon and image plugins.
class FirstBoxPreparation : public QObject
{
public:
    explicit FirstBoxPreparation(QWidget *window) : QObject(window), m_window(window)
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
            && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == m_window) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, &FirstBoxPreparation::loadIcons);   // after the press has done its work
        }
        return false;
    }

private:
    void loadIcons()
    {
        const QStyle *style = m_window->style();
        const int boxIcon = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, m_window);
        for (const QStyle::StandardPixmap icon : {QStyle::SP_MessageBoxQuestion, QStyle::SP_MessageBoxInformation,
                                                  QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical})
            style->standardIcon(icon, nullptr, m_window).pixmap(boxIcon);
        const int buttonIcon = style->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, m_window);
        for (const QStyle::StandardPixmap icon : {QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton,
                                                  QStyle::SP_DialogYesButton, QStyle::SP_DialogNoButton,
                                                  QStyle::SP_DialogSaveButton})
            style->standardIcon(icon, nullptr, m_window).pixmap(buttonIcon);
        deleteLater();
    }

    QWidget *m_window;
};

} // namespace

void QtRuntime::prepareFirstBox()
{
    new FirstBoxPreparation(m_window);
}

QString QtRuntime::caption() const
{
    return m_window ? m_window->windowTitle() : QString();
}

int QtRuntime::msgBox(const QString &prompt, MsgButtons buttons, MsgIcon icon)
{
    QMessageBox box(m_window);
    box.setWindowTitle(caption());   // on the box itself: the application name would rename every window
    box.setText(prompt);
    box.setIcon(boxIcon(icon));
    switch (buttons) {
    case MsgButtons::OkOnly:
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);   // Return means OK on every desktop
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo: {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Qt makes Нет the escape button; Esc and closing the box answer neither.
        QPushButton *unanswered = box.addButton(QMessageBox::Cancel);
        unanswered->hide();
        box.setEscapeButton(unanswered);
        break;
    }
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    execInSight(box);
    QAbstractButton *clicked = box.clickedButton();
    switch (clicked ? box.standardButton(clicked) : QMessageBox::Cancel) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return buttons == MsgButtons::OkOnly ? MsgResult::Ok : MsgResult::Cancel;
    }
}

void QtRuntime::notice(const QString &text, MsgIcon icon)
{
    if (m_notice)
        m_notice->close();
    m_notice = Notice::show(m_window, m_noticeArea ? m_noticeArea() : nullptr, caption(), text, icon);
}

QString QtRuntime::inputBox(const QString &prompt, const QString &title)
{
    QInputDialog box(m_window);
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    box.setTextEchoMode(QLineEdit::Normal);
    return execInSight(box) == QDialog::Accepted ? box.textValue() : QString();
}

QString QtRuntime::saveFileName(const SaveDialogRequest &request)
{
    m_dialogSettings.beforeDialog();
    const QString chosen = askSaveFileName(request);
    m_dialogSettings.afterDialog();   // the dialog wrote what it remembers as it went
    return chosen;
}

QString QtRuntime::askSaveFileName(const SaveDialogRequest &request)
{
    NameOnlyIconProvider icons;   // outlives the dialog, which does not own it
    SaveDialog dialog(m_window, request.title);
    // Qt's own dialog everywhere: the native GTK one follows the C locale, not Qt's, and speaks English.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.proposedName.isEmpty()) {
        const QFileInfo proposed(request.proposedName);
        QString folder = proposed.absolutePath();
        while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())   // a removed stick, a deleted folder
            folder = QFileInfo(folder).absolutePath();
        dialog.setDirectory(folder);
        dialog.selectFile(proposed.fileName());
    }
    if (execInSight(dialog) != QDialog::Accepted)
        return QString();
    return dialog.chosenName();
}

void QtRuntime::end()
{
    QCoreApplication::exit(0);
}

void QtRuntime::fatal(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, caption(), message, QMessageBox::Ok, m_window);
    execInSight(box);
    QCoreApplication::exit(1);
}

} // namespace controls
