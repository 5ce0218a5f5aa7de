// The machine object: processor-side access (ports, memory, interrupt flag), time and the idle
// point. Each port and each memory range is routed to the hardware block that answers it; the
// blocks live in their own files.
#include "pc98/machine.h"

#include <algorithm>

#include "pc98/graphics_driver.h"
#include "pc98/mouse_driver.h"
#include "pc98/music_driver.h"

namespace pc98 {

namespace {
// Rough costs of processor work on a 10 MHz machine, charged to the headless host's virtual
// clock so that time passes while the program computes as well as while it waits.
constexpr int64_t kIoNs = 1000;      // an IN or OUT with its recovery delay
constexpr int64_t kStoreNs = 100;    // a byte store to memory
constexpr int64_t kStepNs = 2000;    // a step of program work (one script item)
}  // namespace

Machine::Machine(Host& host, MachineConfig cfg)
    : host_(host), cfg_(std::move(cfg)),
      dos_mem_(kDosArenaEnd, kDosArenaSeg,
               std::min<uint32_t>(kDosArenaEnd, uint32_t(kDosArenaSeg) + cfg_.dos_free_paragraphs)) {
    display_.palette = power_on_palette();
    kbd_.caps_locked = cfg_.caps_locked;
    now_ = host_.now();
    gdc_.start_clock(now_);
    mouse_ = std::make_unique<MouseDriver>(*this, cfg_.mouse);
    gdrv_ = std::make_unique<GraphicsDriver>(*this);
    music_ = std::make_unique<MusicDriver>(*this, cfg_.music);
}

Machine::~Machine() = default;

// ---- Time -------------------------------------------------------------------------------------

void Machine::sync() {
    now_ = host_.now();
    // The frame is presented as the retrace ends, so what was written during the retrace shows
    // in this very frame.
    if (gdc_.frames_ended(now_) && display_.dirty && gdc_.display_on) {
        display_.dirty = false;
        if (host_.keeps_frames()) {
            // Kept by the machine: a frame on the stack would make every call of this frequent
            // function reserve (and, under AddressSanitizer, mark) 768 KB of stack.
            if (!presented_) presented_ = std::make_unique<IndexedFrame>();
            render(*presented_);
            host_.present(*presented_);
        }
    }
    host_.pump(*this);
    deliver_interrupts();
}

void Machine::step() {
    ++steps_;
    host_.spend(Nanos{kStepNs});
    note_activity();
    sync();
}

void Machine::input_poll_point() {
    sync();
    if (activity_ == activity_at_poll_) {
        ++idle_points_;
        idle_steps_ = steps_;
        idle_opens_ = opens_;
        host_.idle(*this);
        sync();
    }
    activity_at_poll_ = activity_;
}

void Machine::finish_poll_point() {
    sync();
    activity_at_poll_ = activity_;
}

// ---- Processor ------------------------------------------------------------------------------

void Machine::cli() { iflag_ = false; }

void Machine::sti() {
    iflag_ = true;
    sync();
}

uint16_t Machine::pushf() const { return uint16_t(0x0002 | (iflag_ ? 0x0200 : 0)); }

void Machine::popf(uint16_t flags) {
    bool was = iflag_;
    iflag_ = (flags & 0x0200) != 0;
    if (iflag_ && !was) sync();
}

void Machine::out(uint16_t port, uint8_t v) {
    host_.spend(Nanos{kIoNs});
    switch (port) {
    case 0x00:  // interrupt controller: end of interrupt
        pic_.command(v);
        return;
    case 0x43:  // keyboard interface: command
        kbd_.command(v);
        return;
    case 0x6A:  // mode flip-flop 2
        display_.write_mode2(v);
        break;
    case 0x7C:  // GRCG mode
        grcg_.write_mode(v);
        break;
    case 0x7E:  // GRCG tile
        grcg_.write_tile(v);
        break;
    case 0xA4:  // display page
        if ((v & 1) != vram_.display_page) {
            vram_.display_page = v & 1;
            display_.dirty = true;
        }
        break;
    case 0xA6:  // access page
        vram_.access_page = v & 1;
        break;
    default:
        break;
    }
    note_activity();
}

uint8_t Machine::in(uint16_t port) {
    host_.spend(Nanos{kIoNs});
    switch (port) {
    case 0xA0:  // GDC status
        return gdc_status();
    case 0x41:  // keyboard interface: data
        note_activity();
        return uint8_t(kbd_.data);
    case 0x43:  // keyboard interface: status
        note_activity();
        return kbd_.status(pic_.in_interrupt);
    default:
        note_activity();
        return 0xFF;
    }
}

// ---- Memory ---------------------------------------------------------------------------------
// Conventional memory below A0000h, the plane segments above it (through the GRCG, grcg.h).

void Machine::store8(uint16_t seg, uint16_t off, uint8_t value) {
    uint32_t lin = ((uint32_t(seg) << 4) + off) & 0xFFFFF;
    host_.spend(Nanos{kStoreNs});
    note_activity();
    if (lin < dos_mem_.size()) dos_mem_[lin] = value;
    else if (vram_.store(grcg_, lin, value)) display_.dirty = true;
}

void Machine::store16(uint16_t seg, uint16_t off, uint16_t value) {
    store8(seg, off, uint8_t(value));
    store8(seg, uint16_t(off + 1), uint8_t(value >> 8));
}

uint8_t Machine::load8(uint16_t seg, uint16_t off) {
    uint32_t lin = ((uint32_t(seg) << 4) + off) & 0xFFFFF;
    if (lin < dos_mem_.size()) return dos_mem_[lin];
    return vram_.load(lin);
}

uint16_t Machine::load16(uint16_t seg, uint16_t off) {
    return uint16_t(load8(seg, off) | load8(seg, uint16_t(off + 1)) << 8);
}

}  // namespace pc98
