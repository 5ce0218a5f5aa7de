// The BIOS font service, interrupt 18h function 14h (placeholder: blank patterns until the font
// ROM image is built).
#include <cstring>

#include "pc98/machine.h"

namespace pc98 {

void Machine::bios_font_read(uint16_t code, uint8_t* buffer34) {
    (void)code;
    buffer34[0] = 0x02;
    buffer34[1] = 0x02;
    std::memset(buffer34 + 2, 0, 32);
}

}  // namespace pc98
