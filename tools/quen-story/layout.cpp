/*
 * Decides where a line of Japanese text may break, by looking characters up in fixed sets and
 * ranges. keeps_with_previous combines the single-character tests into one answer for the gap
 * between two characters, and nothing here keeps state between calls.
 */
#include "layout.h"

namespace story::layout {

namespace {

constexpr std::u32string_view kNoStart =
    U"）〕］｝〉》」』】〙〗｠’”"  // closing brackets and quotes
    U"、。，．・：；？！゛゜"      // punctuation and sound marks
    U"ー～〜…‥"                  // prolonged sound, wave dash, leaders
    U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ"  // small kana
    U"々ゝゞヽヾ〻";              // iteration marks
constexpr std::u32string_view kNoEnd = U"（〔［｛〈《「『【〘〖｟‘“";
constexpr std::u32string_view kJoiners = U"．，－−‐＇’／＿＠：＃＆";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

}  // namespace

bool no_line_start(char32_t c) { return in(kNoStart, c); }
bool no_line_end(char32_t c) { return in(kNoEnd, c); }
bool word_char(char32_t c) {
    // Full-width digits and Latin letters, and also Greek and Cyrillic ones; half-width ASCII is
    // not matched.
    return (c >= U'０' && c <= U'９') || (c >= U'Ａ' && c <= U'Ｚ') || (c >= U'ａ' && c <= U'ｚ') ||
           (c >= U'Α' && c <= U'ω') || (c >= U'А' && c <= U'я');
}
bool word_joiner(char32_t c) { return in(kJoiners, c); }
bool paired_mark(char32_t c) { return c == U'…' || c == U'‥' || c == U'―' || c == U'─'; }

bool keeps_with_previous(char32_t before_prev, char32_t prev, char32_t cur, char32_t next) {
    // Zero stands for no character before, so there is nothing to stay with.
    if (prev == 0) return false;
    if (no_line_start(cur) || no_line_end(prev)) return true;
    if (paired_mark(cur) && cur == prev) return true;
    if (word_char(prev) && word_char(cur)) return true;
    // This test and the next guard the two sides of a joiner: in Ａ－Ｂ this one ties － to Ａ, and the
    // next ties Ｂ to －.
    if (word_char(prev) && word_joiner(cur) && word_char(next)) return true;
    if (word_joiner(prev) && word_char(before_prev) && word_char(cur)) return true;
    return false;
}

std::u32string_view no_line_start_chars() { return kNoStart; }
std::u32string_view no_line_end_chars() { return kNoEnd; }

}  // namespace story::layout
