#pragma once

#include <QByteArray>
#include <QStringView>

// Windows-1251, one byte per character.
namespace termlist {

// Appends text to out in Windows-1251, in Unicode's composed form (NFC), so that a decomposed
// "й" or "ё" is written as the letter. A code point the page lacks even then (a surrogate pair or
// a lone surrogate counting as one) becomes one "?"; returns how many were replaced.
qsizetype appendCp1251(QByteArray &out, QStringView text);

// The same into a buffer of at least text.size() bytes, adding the replacements to replaced;
// returns the end of what was written.
char *encodeCp1251(QStringView text, char *out, qsizetype &replaced);

} // namespace termlist
