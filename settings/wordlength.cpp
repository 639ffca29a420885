/*
 * Brings a word length typed into a runtime input box into 4..20: 2 gives 4, and 50 gives 20.
 */
#include "wordlength.h"

#include <controls/runtimeerror.h>
#include <controls/text.h>

namespace settings {

std::int16_t clampWordLength(std::int16_t limit)
{
    if (limit < kShortestWord)
        limit = kShortestWord;
    if (limit > kLongestWord)
        limit = kLongestWord;
    return limit;
}

std::optional<std::int16_t> askWordLength(controls::Form1 &f)
{
    // Stays empty when the question or the conversion fails, because the assignment is the last
    // step.
    std::optional<std::int16_t> limit;
    controls::endSilentlyOnError([&] {
        limit = clampWordLength(controls::toInt16(
            f.runtime.inputBox(QStringLiteral("Длина слова не более?"), QStringLiteral("Установка"))));
    });
    return limit;
}

void mnu_n3_1_2_Click(controls::Form1 &f)
{
    askWordLength(f);   // nothing keeps the limit: it ends with the command
}

} // namespace settings
