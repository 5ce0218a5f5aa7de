// The machine object: processor-side access (ports, memory, interrupt flag), time and the
// delivery of interrupts. The hardware blocks behind the ports live in their own files.
#include "pc98/machine.h"

#include <algorithm>
#include <cstring>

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

// The analog palette at power-on: the eight digital colours, dim and bright.
Palette power_on_palette() {
    Palette p{};
    for (int i = 0; i < 16; ++i) {
        uint8_t v = i < 8 ? 7 : 15;
        if (i == 8) { p[i] = {Level{4}, Level{4}, Level{4}}; continue; }
        p[i] = {Level{uint8_t(i & 2 ? v : 0)}, Level{uint8_t(i & 4 ? v : 0)},
                Level{uint8_t(i & 1 ? v : 0)}};
    }
    return p;
}
}  // namespace

Machine::Machine(Host& host, MachineConfig cfg)
    : host_(host), cfg_(std::move(cfg)), palette_(power_on_palette()),
      caps_locked_(cfg_.caps_locked), conv_(size_t(kDosArenaEnd) << 4, 0) {
    now_ = host_.now();
    next_frame_end_ = Nanos{(now_.ns / kFrameNs + 1) * kFrameNs};
    mouse_ = std::make_unique<MouseDriver>(*this, cfg_.mouse);
    gdrv_ = std::make_unique<GraphicsDriver>(*this);
    music_ = std::make_unique<MusicDriver>(*this, cfg_.music);
}

Machine::~Machine() = default;

// ---- Time -------------------------------------------------------------------------------------

bool Machine::in_retrace(Nanos t) const {
    int64_t phase = ((t.ns % kFrameNs) + kFrameNs) % kFrameNs;
    return phase >= kFrameNs - kRetraceNs;
}

Nanos Machine::next_retrace_edge(Nanos t) const {
    int64_t start = t.ns - (((t.ns % kFrameNs) + kFrameNs) % kFrameNs);
    int64_t retrace = start + kFrameNs - kRetraceNs;
    if (t.ns < retrace) return Nanos{retrace};
    return Nanos{start + kFrameNs};
}

void Machine::sync() {
    now_ = host_.now();
    if (now_ >= next_frame_end_) {
        int64_t passed = (now_.ns - next_frame_end_.ns) / kFrameNs + 1;
        frames_ += passed;
        next_frame_end_.ns += passed * kFrameNs;
        // The frame is presented as the retrace ends, so what was written during the retrace
        // shows in this very frame.
        if (dirty_ && graphics_on_) {
            dirty_ = false;
            if (host_.keeps_frames()) {
                RgbFrame frame;
                render(frame);
                host_.present(frame);
            }
        }
    }
    host_.pump(*this);
    deliver_interrupts();
}

void Machine::step() {
    host_.spend(Nanos{kStepNs});
    note_activity();
    sync();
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
    case 0x00:  // master PIC: non-specific end of interrupt
        if (v == 0x20) irq1_in_service_ = false;
        return;
    case 0x43:  // 8251 command: error reset clears the error flags
        if (v & 0x10) kbd_error_now_ = false;
        return;
    case 0x6A:  // mode flip-flop 2
        mode_6a_ = v;
        if (v == 0x01) analog_mode_ = true;
        else if (v == 0x00) analog_mode_ = false;
        break;
    case 0x7C:  // GRCG mode; the tile sequence starts again
        grcg_mode_ = v;
        grcg_tile_index_ = 0;
        break;
    case 0x7E:
        grcg_tile_[grcg_tile_index_] = v;
        grcg_tile_index_ = (grcg_tile_index_ + 1) & 3;
        break;
    case 0xA4:
        if ((v & 1) != display_page_) { display_page_ = v & 1; dirty_ = true; }
        break;
    case 0xA6:
        access_page_ = v & 1;
        break;
    default:
        break;
    }
    note_activity();
}

uint8_t Machine::in(uint16_t port) {
    host_.spend(Nanos{kIoNs});
    switch (port) {
    case 0xA0:
        return gdc_status();
    case 0x41:
        note_activity();
        return uint8_t(kbd_data_);
    case 0x43: {
        note_activity();
        // TxRDY, TxEMPTY, RxRDY while a code waits, and the error bits of a bad reception.
        uint8_t s = 0x05;
        if (in_interrupt_) s |= 0x02;
        if (kbd_error_now_) s |= 0x38;
        return s;
    }
    default:
        note_activity();
        return 0xFF;
    }
}

uint8_t Machine::gdc_status() {
    ++status_reads_;
    sync();
    bool r = in_retrace(now_);
    // A program that reads the status again, with nothing else done since, is waiting for the
    // bit to change: let time run to that change instead of spinning.
    if (status_polling_ && activity_ == activity_at_status_ && r == last_status_) {
        host_.wait_until(next_retrace_edge(now_));
        sync();
        r = in_retrace(now_);
    }
    // Waiting for a retrace is not waiting for the player: a poll loop that also waits for time
    // is not idle.
    note_activity();
    status_polling_ = true;
    activity_at_status_ = activity_;
    last_status_ = r;
    return uint8_t(0x04 | (r ? 0x20 : 0));  // bit 2: FIFO empty; bit 5: vertical retrace
}

// ---- Memory ---------------------------------------------------------------------------------

void Machine::store8(uint16_t seg, uint16_t off, uint8_t value) {
    uint32_t lin = ((uint32_t(seg) << 4) + off) & 0xFFFFF;
    host_.spend(Nanos{kStoreNs});
    note_activity();
    if (lin < conv_.size()) conv_[lin] = value;
    else vram_store(lin, value);
}

void Machine::store16(uint16_t seg, uint16_t off, uint16_t value) {
    store8(seg, off, uint8_t(value));
    store8(seg, uint16_t(off + 1), uint8_t(value >> 8));
}

uint8_t Machine::load8(uint16_t seg, uint16_t off) {
    uint32_t lin = ((uint32_t(seg) << 4) + off) & 0xFFFFF;
    if (lin < conv_.size()) return conv_[lin];
    return vram_load(lin);
}

uint16_t Machine::load16(uint16_t seg, uint16_t off) {
    return uint16_t(load8(seg, off) | load8(seg, uint16_t(off + 1)) << 8);
}

namespace {
// Which plane (0-3) a linear address falls in, or -1; sets the offset within the plane window.
int plane_of(uint32_t lin, uint32_t& off) {
    if (lin >= 0xA8000 && lin < 0xC0000) {
        off = (lin - 0xA8000) & 0x7FFF;
        return int((lin - 0xA8000) >> 15);
    }
    if (lin >= 0xE0000 && lin < 0xE8000) {
        off = lin - 0xE0000;
        return 3;
    }
    return -1;
}
}  // namespace

void Machine::vram_store(uint32_t lin, uint8_t v) {
    uint32_t off;
    int pl = plane_of(lin, off);
    if (pl < 0) return;
    auto& page = vram_[access_page_];
    if (grcg_mode_ & 0x80) {
        // The GRCG writes every enabled plane at once: tile write stores the tile bytes, read-
        // modify-write sets each pixel whose written bit is 1 to the tile colour.
        bool rmw = grcg_mode_ & 0x40;
        for (int p = 0; p < 4; ++p) {
            if (grcg_mode_ & (1 << p)) continue;
            uint8_t& b = page[p][off];
            b = rmw ? uint8_t((b & ~v) | (grcg_tile_[p] & v)) : grcg_tile_[p];
        }
    } else {
        page[pl][off] = v;
    }
    if (access_page_ == display_page_) dirty_ = true;
}

uint8_t Machine::vram_load(uint32_t lin) const {
    uint32_t off;
    int pl = plane_of(lin, off);
    if (pl < 0) return 0xFF;
    return vram_[access_page_][pl][off];
}

uint8_t* Machine::conventional(FarPtr p, size_t len) {
    uint32_t lin = p.linear();
    if (lin > conv_.size() || len > conv_.size() - lin) return nullptr;
    return conv_.data() + lin;
}

// ---- Interrupts -----------------------------------------------------------------------------

void Machine::post_key(uint8_t code) {
    if (code == key::kCaps) caps_locked_ = true;
    if (code == (key::kCaps | 0x80)) caps_locked_ = false;
    if (kbd_rx_.size() < 64) kbd_rx_.push_back(code);
}

void Machine::post_receive_error() {
    if (kbd_rx_.size() < 64) kbd_rx_.push_back(-1);
}

void Machine::deliver_interrupts() {
    // IRQ 1 is raised while a code waits, taken only with IF set and after the previous one has
    // had its end of interrupt.
    while (iflag_ && !in_interrupt_ && !irq1_in_service_ && !kbd_rx_.empty()) {
        int code = kbd_rx_.front();
        kbd_rx_.pop_front();
        kbd_error_now_ = code < 0;
        kbd_data_ = code < 0 ? 0xFF : code;
        irq1_in_service_ = true;
        in_interrupt_ = true;
        iflag_ = false;
        Vector v = vectors_[0x09];
        if (v.handler) v.handler();
        else keyboard_bios_handler();
        in_interrupt_ = false;
        iflag_ = true;  // IRET restores the flags of the interrupted program, which had IF set
        kbd_error_now_ = false;
    }
}

void Machine::keyboard_bios_handler() {
    // The BIOS's own handler takes the code into its key buffer, which nothing here reads.
    irq1_in_service_ = false;
}

void Machine::input_poll_point() {
    sync();
    if (activity_ == activity_at_poll_) {
        ++idle_points_;
        host_.idle(*this);
        sync();
    }
    activity_at_poll_ = activity_;
}

// ---- BIOS -----------------------------------------------------------------------------------

uint8_t Machine::bios_key_group(uint8_t group) {
    note_activity();
    // Group 0Eh holds codes 70h-77h, one bit each; CAPS (71h) reads as down while locked.
    if (group == 0x0E) return caps_locked_ ? 0x02 : 0x00;
    return 0;
}

void Machine::bios_graphics_start() {
    note_activity();
    graphics_on_ = true;
    dirty_ = true;
}

void Machine::bios_graphics_stop() {
    note_activity();
    graphics_on_ = false;
}

void Machine::bios_graphics_mode(uint8_t ch) {
    note_activity();
    (void)ch;  // C0h: 640 x 400, colour, both pages; the only mode the player sets
    dirty_ = true;
    host_.graphics_mode_set(*this);
}

// ---- DOS ------------------------------------------------------------------------------------

Vector Machine::dos_get_vector(uint8_t n) const { return vectors_[n]; }
void Machine::dos_set_vector(uint8_t n, Vector v) { vectors_[n] = v; }

std::optional<uint16_t> Machine::dos_alloc(uint16_t paras) {
    uint32_t end = std::min<uint32_t>(kDosArenaEnd, uint32_t(kDosArenaSeg) + cfg_.dos_free_paragraphs);
    uint32_t at = kDosArenaSeg;
    for (size_t i = 0; i <= dos_blocks_.size(); ++i) {
        uint32_t limit = i < dos_blocks_.size() ? dos_blocks_[i].seg : end;
        if (limit >= at && limit - at >= paras && paras > 0) {
            dos_blocks_.insert(dos_blocks_.begin() + long(i), Block{uint16_t(at), paras});
            return uint16_t(at);
        }
        if (i < dos_blocks_.size()) at = uint32_t(dos_blocks_[i].seg) + dos_blocks_[i].paras;
    }
    return std::nullopt;
}

bool Machine::dos_free(uint16_t seg) {
    auto it = std::find_if(dos_blocks_.begin(), dos_blocks_.end(), [&](const Block& b) { return b.seg == seg; });
    if (it == dos_blocks_.end()) return false;
    dos_blocks_.erase(it);
    return true;
}

uint32_t Machine::dos_block_bytes(uint16_t seg) const {
    for (const Block& b : dos_blocks_)
        if (b.seg == seg) return uint32_t(b.paras) << 4;
    return 0;
}

// ---- Display --------------------------------------------------------------------------------

void Machine::set_displayed_palette(const Palette& p) {
    if (p != palette_) {
        palette_ = p;
        dirty_ = true;
    }
}

int Machine::pixel(int page, int x, int y) const {
    int off = y * 80 + x / 8, bit = 7 - (x & 7), c = 0;
    for (int p = 0; p < 4; ++p) c |= ((vram_[page][p][off] >> bit) & 1) << p;
    return c;
}

namespace {
// For each plane byte, its eight bits spread over eight bytes in memory order, the leftmost pixel
// (bit 7) first: the planes of eight pixels then combine with one shift and OR each.
const std::array<uint64_t, 256>& spread_bits() {
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            uint8_t px[8];
            for (int i = 0; i < 8; ++i) px[i] = uint8_t((b >> (7 - i)) & 1);
            std::memcpy(&t[size_t(b)], px, 8);
        }
        return t;
    }();
    return table;
}
}  // namespace

void Machine::render_indices(std::span<uint8_t, kWidth * kHeight> out) const {
    const auto& pg = vram_[display_page_];
    const auto& spread = spread_bits();
    uint8_t* o = out.data();
    for (int off = 0; off < kPlaneBytes; ++off, o += 8) {
        uint64_t v = spread[pg[0][off]] | spread[pg[1][off]] << 1 | spread[pg[2][off]] << 2 |
                     spread[pg[3][off]] << 3;
        std::memcpy(o, &v, 8);
    }
}

void Machine::render(RgbFrame& out) {
    static thread_local std::array<uint8_t, kWidth * kHeight> idx;
    render_indices(idx);
    mouse_->draw_pointer(idx.data());
    // Each colour as four bytes, R G B and a spare one that the next pixel overwrites.
    uint32_t lut[16];
    for (int i = 0; i < 16; ++i) {
        uint8_t rgb[4] = {to_rgb(palette_[i].r).v, to_rgb(palette_[i].g).v, to_rgb(palette_[i].b).v, 0};
        std::memcpy(&lut[i], rgb, 4);
    }
    uint8_t* o = out.px.data();
    for (size_t i = 0; i + 1 < idx.size(); ++i, o += 3) std::memcpy(o, &lut[idx[i]], 4);
    std::memcpy(o, &lut[idx.back()], 3);
}

}  // namespace pc98
