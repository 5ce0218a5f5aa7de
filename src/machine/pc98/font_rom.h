// The kanji font ROM: the 16 x 16 pattern of every JIS X 0208 code, built from a bitmap font when
// the program is built (tools/fontrom) and linked in.
#pragma once

#include <cstdint>

namespace pc98 {

// Index (row - 21h) * 94 + (cell - 21h) for row and cell bytes 21h-7Eh. Each entry holds the 16
// rows from the top, four to a word, the top row in the high 16 bits; within a row bit 15 is the
// leftmost pixel. A code without a glyph is all zero.
extern const uint64_t kFontRom[94 * 94][4];

}  // namespace pc98
