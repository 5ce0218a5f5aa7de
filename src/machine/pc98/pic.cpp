// The interrupt controller: the delivery of the keyboard's interrupt through vector 09h.
#include "pc98/pic.h"

#include "pc98/machine.h"

namespace pc98 {

void Machine::deliver_interrupts() {
    // IRQ 1 is raised while a code waits, taken only with IF set and after the previous one has
    // had its end of interrupt.
    while (iflag_ && !pic_.in_interrupt && !pic_.irq1_in_service && !kbd_.rx.empty()) {
        kbd_.receive();
        pic_.irq1_in_service = true;
        pic_.in_interrupt = true;
        iflag_ = false;
        Vector v = vectors_[0x09];
        if (v.handler) v.handler();
        else keyboard_bios_handler();
        pic_.in_interrupt = false;
        iflag_ = true;  // IRET restores the flags of the interrupted program, which had IF set
        kbd_.error_now = false;
    }
}

}  // namespace pc98
