#include "systemreason.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <locale.h>

namespace termlist {

namespace {

bool isRussian(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

// Null where no Russian locale is installed. The C library converts its messages to the locale's
// character set, so the character type comes from the same locale.
locale_t russianLocale()
{
    static const locale_t russian = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ru_RU.UTF-8", locale_t(nullptr));
    return russian;
}

QString ownText(int errnum)
{
    switch (errnum) {
    case EACCES: return QStringLiteral("Отказано в доступе");
    case EPERM: return QStringLiteral("Операция не позволена");
    case ENOENT: return QStringLiteral("Нет такого файла или каталога");
    case ENOTDIR: return QStringLiteral("Это не каталог");
    case EISDIR: return QStringLiteral("Это каталог");
    case ENOSPC: return QStringLiteral("На устройстве не осталось свободного места");
    case EDQUOT: return QStringLiteral("Превышена дисковая квота");
    case EROFS: return QStringLiteral("Файловая система доступна только для чтения");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя файла");
    case ELOOP: return QStringLiteral("Слишком много уровней символьных ссылок");
    case EIO: return QStringLiteral("Ошибка ввода/вывода");
    case EEXIST: return QStringLiteral("Файл существует");
    case ETXTBSY: return QStringLiteral("Текстовый файл занят");
    case EFBIG: return QStringLiteral("Файл слишком велик");
    default: return QString();
    }
}

} // namespace

QString systemReason(int errnum)
{
    const QString qt = qt_error_string(errnum);
    if (isRussian(qt))
        return qt;
    if (const locale_t russian = russianLocale()) {
        const QString c = QString::fromUtf8(strerror_l(errnum, russian));
        if (isRussian(c))
            return c;
    }
    const QString own = ownText(errnum);
    return own.isEmpty() ? qt : own;   // an errno a save never meets: English rather than nothing
}

} // namespace termlist
