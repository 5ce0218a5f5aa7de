// Two-byte Shift-JIS (the JIS X 0208 rows the font ROM has) and Unicode, through a table of the
// project's own, so that every build (the web one too, whose C library has no character set
// conversion) shows and writes the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sjis {

// The Unicode character of every JIS code, by (row - 21h) * 94 + (cell - 21h); 0 for none.
extern const uint16_t kJisToUnicode[94 * 94];

// The table's index of a two-byte Shift-JIS code, or -1 when it is none of JIS X 0208's.
int jis_index(uint8_t lead, uint8_t trail);
// The character of a two-byte code, if it has one.
std::optional<char32_t> to_unicode(uint8_t lead, uint8_t trail);
// The two-byte code (lead << 8 | trail) of a character, if the table has it (the lowest code of
// a character that has two).
std::optional<uint16_t> from_unicode(char32_t c);

// c in UTF-8, at the end of out.
void append_utf8(std::string& out, char32_t c);

// Whole strings. A byte that starts no two-byte code, or a code without a character, becomes
// U+3013 GETA MARK, the customary stand-in; so does a character without a code, the other way.
std::string to_utf8(std::string_view sjis);
std::string from_utf8(std::string_view utf8);

}  // namespace sjis
