#pragma once

#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>

namespace controls {

// Tells a file's type from its name alone, in Russian. Qt's own provider reads the file to guess
// it (a read of a pipe without a writer, or of /proc/kmsg, never returns) and names folders and
// drives in English.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;

private:
    QMimeType typeByName(const QFileInfo &info) const;

    QMimeDatabase m_types;
};

// Qt's own save dialog, Russian through and through: sizes and dates in the default locale's
// format (Qt's model uses the system locale, which the program leaves as it is), and it opens
// large enough for its font with no column cut. A typed name that holds a '"' is taken whole, as it was typed:
// Qt's dialog would read it as a list of quoted names and save under one of them.
class SaveDialog : public QFileDialog
{
public:
    explicit SaveDialog(QWidget *parent = nullptr, const QString &caption = QString(),
                        const QString &directory = QString(), const QString &filter = QString());

    QString chosenName() const;

    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitToFont();
    void fitColumns();

    QString m_typed;   // null: Qt read the name itself
};

} // namespace controls
