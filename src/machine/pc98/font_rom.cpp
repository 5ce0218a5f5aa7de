// The BIOS font service, interrupt 18h function 14h, over the kanji font ROM.
#include "pc98/font_rom.h"

#include <cstring>

#include "pc98/machine.h"

namespace pc98 {

// The buffer gets the size header (02h 02h: two 8-dot units wide, two high), then the 16 rows
// of the pattern, left byte (pixels 0-7) before right byte (pixels 8-15), most significant bit
// leftmost. A JIS X 0208 code (row and cell bytes both 21h-7Eh) that has no glyph in the ROM gives
// a blank pattern, as an empty ROM position does. Any other code (the one-byte characters, codes
// outside the 94 x 94 table) is also answered with the same 34 bytes, header 02h 02h and a blank
// pattern: the caller's buffer is always filled in full and such a code draws nothing.
void Machine::bios_font_read(uint16_t code, uint8_t* buffer34) {
    // The BIOS reads the pattern through the character generator's ports: about 34 port accesses.
    host_.spend(Nanos{34 * 1000});
    buffer34[0] = 0x02;
    buffer34[1] = 0x02;
    std::memset(buffer34 + 2, 0, 32);
    const unsigned row = code >> 8, cell = code & 0xFF;
    if (row < 0x21 || row > 0x7E || cell < 0x21 || cell > 0x7E) return;
    const uint64_t* p = kFontRom[(row - 0x21) * 94 + (cell - 0x21)];
    for (int r = 0; r < 16; ++r) {
        const uint16_t bits = uint16_t(p[r / 4] >> (48 - 16 * (r % 4)));
        buffer34[2 + 2 * r] = uint8_t(bits >> 8);
        buffer34[3 + 2 * r] = uint8_t(bits);
    }
}

}  // namespace pc98
