#include "qtruntime.h"

#include "qtnotice.h"
#include "qtsavedialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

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

} // namespace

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
    box.exec();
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
    m_notice = Notice::show(m_window, m_noticeArea, caption(), text, icon);
}

QString QtRuntime::inputBox(const QString &prompt, const QString &title)
{
    bool ok = false;
    const QString text = QInputDialog::getText(m_window, title, prompt, QLineEdit::Normal, QString(), &ok);
    return ok ? text : QString();
}

QString QtRuntime::saveFileName(const SaveDialogRequest &request)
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
    if (dialog.exec() != QDialog::Accepted)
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
    box.exec();
    QCoreApplication::exit(1);
}

} // namespace controls
