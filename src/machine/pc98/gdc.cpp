// The graphics GDC: its status port, the retrace timing and the BIOS's display start and stop.
#include "pc98/gdc.h"

#include "pc98/machine.h"

namespace pc98 {

bool Machine::in_retrace(Nanos t) const { return retrace_at(t); }

Nanos Machine::next_retrace_edge(Nanos t) const { return retrace_edge_after(t); }

uint8_t Machine::gdc_status() {
    ++gdc_.status_reads;
    sync();
    bool r = in_retrace(now_);
    // A program that reads the status again, with nothing else done since, is waiting for the
    // bit to change: let time run to that change instead of spinning.
    if (gdc_.status_polling && activity_ == gdc_.activity_at_status && r == gdc_.last_retrace) {
        host_.wait_until(next_retrace_edge(now_));
        sync();
        r = in_retrace(now_);
    }
    // Waiting for a retrace is not waiting for the player: a poll loop that also waits for time
    // is not idle.
    note_activity();
    gdc_.status_polling = true;
    gdc_.activity_at_status = activity_;
    gdc_.last_retrace = r;
    return uint8_t(0x04 | (r ? 0x20 : 0));  // bit 2: FIFO empty; bit 5: vertical retrace
}

void Machine::bios_graphics_start() {
    note_activity();
    gdc_.display_on = true;
    display_.dirty = true;
}

void Machine::bios_graphics_stop() {
    note_activity();
    gdc_.display_on = false;
}

void Machine::bios_graphics_mode(uint8_t ch) {
    note_activity();
    (void)ch;  // C0h: 640 x 400, colour, both pages; the only mode the player sets
    display_.dirty = true;
    host_.graphics_mode_set(*this);
}

}  // namespace pc98
