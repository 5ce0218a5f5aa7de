// The master interrupt controller (8259) as the keyboard uses it: IRQ 1 is taken only after the
// previous one has had its end of interrupt, a non-specific EOI (20h) written to port 00h.
#pragma once

#include <cstdint>

namespace pc98 {

struct Pic {
    bool irq1_in_service = false;
    bool in_interrupt = false;  // the processor is running an interrupt handler

    // Port 00h write.
    void command(uint8_t v) {
        if (v == 0x20) end_of_interrupt();
    }
    void end_of_interrupt() { irq1_in_service = false; }
};

}  // namespace pc98
