// Kanji outside JIS X 0208 and their forms in it, from KANJIDIC2 (built with the compiler), for
// the error that refuses such a character: 鷗 is written 鴎 in the PC-98 font.
#pragma once

#include <cstddef>
#include <cstdint>

namespace story {

struct JisVariant {
    char32_t c;
    uint16_t sjis[2];  // Shift-JIS codes of its JIS X 0208 forms, the most usual first; 0: none
};
// Sorted by c.
extern const JisVariant kJisVariants[];
extern const size_t kJisVariantCount;

}  // namespace story
