/*
 * Strips spaces and turns typed text into a 16-bit number, with one error for text that is no
 * number and another for a number out of range.
 */
#include "text.h"

#include "runtimeerror.h"

namespace controls {

QString trimSpaces(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    return text.mid(first, last - first);
}

std::int16_t toInt16(const QString &text)
{
    const QString number = trimSpaces(text);
    qsizetype i = 0;
    if (i < number.size() && (number.at(i) == u'+' || number.at(i) == u'-'))
        ++i;
    // Empty text, spaces alone and a lone sign all end here.
    if (i == number.size())
        throw RuntimeError("Несоответствие типа");
    for (; i < number.size(); ++i) {
        if (number.at(i) < u'0' || number.at(i) > u'9')
            throw RuntimeError("Несоответствие типа");
    }
    bool ok = false;
    const int value = number.toInt(&ok);   // digits only by now; ok is false past int's range
    // "32768" fits an int and fails on the range; "99999999999" already fails in toInt.
    if (!ok || value < -32768 || value > 32767)
        throw RuntimeError("Переполнение");
    return static_cast<std::int16_t>(value);
}

} // namespace controls
