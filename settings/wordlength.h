#pragma once

#include <controls/form1.h>

#include <cstdint>
#include <optional>

// The word-length question: the answer is brought into 4..20 and not kept.
namespace settings {

inline constexpr std::int16_t kShortestWord = 4;
inline constexpr std::int16_t kLongestWord = 20;

std::int16_t clampWordLength(std::int16_t limit);

// Asks for the greatest word length: the limit that the answer gives, none when the answer is refused.
std::optional<std::int16_t> askWordLength(controls::Form1 &f);

void mnu_n3_1_2_Click(controls::Form1 &f);

} // namespace settings
