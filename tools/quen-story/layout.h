// The typesetting rules for Japanese text on the player's fixed grid: which characters may not
// start or end a screen line, and which runs of characters must stay together.
#pragma once

#include <string_view>

namespace story::layout {

// Closing brackets and quotes, punctuation, prolonged sound marks, small kana and iteration
// marks: never at the start of a line or a page.
bool no_line_start(char32_t c);
// Opening brackets and quotes: never at the end of a line.
bool no_line_end(char32_t c);
// Full-width Latin letters and digits: a run of them is a word or a number.
bool word_char(char32_t c);
// Characters that stay inside a word when a word character stands on both sides (3.14, e-mail).
bool word_joiner(char32_t c);
// Marks that are set in pairs (…… ――) and stay together.
bool paired_mark(char32_t c);

// Whether cur must stay on the line of prev (no break allowed between them); next is the
// character after cur (0 if none), for the characters that join words.
bool keeps_with_previous(char32_t before_prev, char32_t prev, char32_t cur, char32_t next);

// The characters of the two lists, for documentation and tests.
std::u32string_view no_line_start_chars();
std::u32string_view no_line_end_chars();

}  // namespace story::layout
