/*
 * Sets the application-wide style, fonts, locale and Qt translations that widgets built later pick
 * up, so it runs after QApplication exists and before the window is made.
 */
#include "startup.h"

#include "windowdef.h"

#include <controls/qtstyle.h>
#include <controls/qtwindowsize.h>

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {

void prepareApplication(QApplication &application)
{
    QApplication::setStyle(new controls::WindowStyle);
    controls::keepWindowSizes(application);
    // The window's fonts don't exist here: the narrowest Cyrillic faces first, so no caption overflows.
    const QStringList faces{QStringLiteral("PT Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
    // Qt tries these in order only when the named face is missing, so an installed one still wins.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), faces);
    QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"), faces);
    const FontDef &font = form1Window().defaultFont;
    QFont defaultFont(font.face.toString());
    defaultFont.setPointSizeF(font.pointSize);
    QApplication::setFont(defaultFont);

    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    auto *translator = new QTranslator(&application);
    // Tries qtbase_ru_RU, then qtbase_ru; if neither loads, nothing is installed and Qt's own
    // dialogs keep their English texts.
    if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

} // namespace app
