#pragma once

#include <QByteArray>
#include <QStringView>

// Windows-1251, one byte per character.
namespace termlist {

// Appends text to out in Windows-1251. A code point the page lacks (a surrogate pair or a lone
// surrogate counting as one) becomes one "?"; returns how many were replaced.
qsizetype appendCp1251(QByteArray &out, QStringView text);

} // namespace termlist
