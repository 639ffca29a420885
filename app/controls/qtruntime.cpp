#include "qtruntime.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>

namespace controls {

namespace {

// Tells a file's type from its name alone. Qt's own provider reads the file to guess it, and a
// read of a pipe without a writer, or of /proc/kmsg, never returns.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo &info) const override
    {
        if (!info.isFile())
            return icon(info.isDir() ? Folder : File);
        return QIcon::fromTheme(typeByName(info).iconName(), icon(File));
    }

    QString type(const QFileInfo &info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::type(info);   // folder or other: told by the kind of entry alone
        const QMimeType type = typeByName(info);
        return type.comment().isEmpty() ? type.name() : type.comment();
    }

private:
    QMimeType typeByName(const QFileInfo &info) const
    {
        return m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }

    QMimeDatabase m_types;
};

// Qt's widget dialog reads a typed name that holds a '"' as a list of quoted names and saves under
// one of them; here such a name is taken whole, as it was typed.
class SaveDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    QString chosenName() const { return m_typed.isNull() ? selectedFiles().value(0) : m_typed; }

    void accept() override
    {
        const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text() : QString();
        m_typed.clear();
        if (!typed.contains(u'"')) {
            QFileDialog::accept();
            return;
        }
        QString name = directory().absoluteFilePath(typed);
        if (!QFileInfo(name).isDir() && !QFileInfo(name).fileName().contains(u'.') && !defaultSuffix().isEmpty())
            name += u'.' + defaultSuffix();
        const QFileInfo info(name);
        if (info.isDir()) {
            setDirectory(name);
            return;
        }
        if (info.exists()
            && QMessageBox::warning(this, windowTitle(),
                                    tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                   != QMessageBox::Yes)
            return;
        m_typed = name;
        QDialog::accept();
    }

private:
    QString m_typed;   // null: Qt read the name itself
};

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
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    }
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
        dialog.setDirectory(proposed.absolutePath());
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
