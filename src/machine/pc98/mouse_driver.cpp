/*
 * Keeps the state of an emulated mouse, its position, ranges, buttons, show/hide counter and
 * pointer shape, and paints the pointer over finished rows of colour indices. The program's calls
 * and the host's events write the same fields, and new positions from either go through confine()
 * before they are used. Drawing only reads that state, so moving or hiding the pointer needs a
 * redraw but no repair of the picture beneath.
 */
#include "pc98/mouse_driver.h"

#include <algorithm>

#include "pc98/machine.h"

namespace pc98 {

namespace {
// The shape a freshly reset driver shows: a plain arrow.
constexpr uint16_t kDefaultScreen[16] = {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF,
                                         0x00FF, 0x007F, 0x003F, 0x001F, 0x01FF, 0x10FF,
                                         0x30FF, 0xF87F, 0xF87F, 0xFCFF};
// In row 1 the screen mask 1FFFh clears the three leftmost pixels to 0 and 4000h here turns the
// middle one to 15: a bright pixel between two dark ones.
constexpr uint16_t kDefaultCursor[16] = {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00,
                                         0x7E00, 0x7F00, 0x7F80, 0x7C00, 0x6C00, 0x4600,
                                         0x0600, 0x0300, 0x0300, 0x0000};
}  // namespace

uint16_t MouseDriver::reset() {
    // Without a mouse nothing is changed, not even the counter.
    if (!connected_) return 0;
    counter_ = -1;
    x_lo_ = 0, x_hi_ = 639, y_lo_ = 0, y_hi_ = 399;
    x_ = 320, y_ = 200;
    hot_x_ = hot_y_ = 0;
    std::copy(std::begin(kDefaultScreen), std::end(kDefaultScreen), screen_mask_.begin());
    std::copy(std::begin(kDefaultCursor), std::end(kDefaultCursor), cursor_mask_.begin());
    m_.mark_display_dirty();
    return 0xFFFF;
}

void MouseDriver::show() {
    // The counter stops at 0, so extra shows are not saved up, while hides add up: after two from
    // 0 it is -2 and takes two shows.
    if (counter_ < 0) ++counter_;
    m_.mark_display_dirty();
}

void MouseDriver::hide() {
    --counter_;
    m_.mark_display_dirty();
}

MouseDriver::Status MouseDriver::read() const {
    return {buttons_, uint16_t(x_), uint16_t(y_)};
}

void MouseDriver::set_position(int16_t x, int16_t y) {
    x_ = x, y_ = y;
    confine();
    m_.mark_display_dirty();
    // The host gets the confined position, not the requested one.
    m_.host().mouse_warped(x_, y_);
}

void MouseDriver::set_x_range(int16_t lo, int16_t hi) {
    // Bounds may come in either order; std::clamp in confine() needs the lower one first.
    x_lo_ = std::min(lo, hi), x_hi_ = std::max(lo, hi);
    confine();
}

void MouseDriver::set_y_range(int16_t lo, int16_t hi) {
    y_lo_ = std::min(lo, hi), y_hi_ = std::max(lo, hi);
    confine();
}

void MouseDriver::set_graphics_pointer(int16_t hot_x, int16_t hot_y, const uint8_t* shape) {
    hot_x_ = hot_x, hot_y_ = hot_y;
    for (int r = 0; r < 16; ++r) {
        screen_mask_[r] = uint16_t(shape[2 * r] | shape[2 * r + 1] << 8);
        cursor_mask_[r] = uint16_t(shape[32 + 2 * r] | shape[32 + 2 * r + 1] << 8);
    }
    m_.mark_display_dirty();
}

void MouseDriver::host_move(int x, int y) {
    // Clamped before narrowing: 40000 would otherwise wrap to -25536 and land on the opposite
    // edge.
    x_ = int16_t(std::clamp(x, -32768, 32767));
    y_ = int16_t(std::clamp(y, -32768, 32767));
    confine();
    if (pointer_visible()) m_.mark_display_dirty();
}

void MouseDriver::host_buttons(uint16_t bits) { buttons_ = bits; }

void MouseDriver::confine() {
    x_ = std::clamp(x_, x_lo_, x_hi_);
    y_ = std::clamp(y_, y_lo_, y_hi_);
}

void MouseDriver::draw_pointer(uint8_t* idx) const {
    for (int y = 0; y < 400; ++y) draw_pointer_row(y, idx + y * 640);
}

void MouseDriver::draw_pointer_row(int y, uint8_t* row) const {
    if (!connected_ || !pointer_visible()) return;
    // The hot spot, not the shape's corner, sits at the position: with y_ 200 and hot_y_ 4, screen
    // row 196 is shape row 0.
    const int r = y - (y_ - hot_y_);
    if (r < 0 || r >= 16) return;
    for (int c = 0; c < 16; ++c) {
        int x = x_ - hot_x_ + c;
        if (x < 0 || x >= 640) continue;
        uint16_t bit = uint16_t(0x8000 >> c);
        uint8_t& p = row[x];
        if (!(screen_mask_[r] & bit)) p = 0;
        // With both mask bits set the pixel is inverted: index 5 becomes 10.
        if (cursor_mask_[r] & bit) p ^= 0x0F;
    }
}

}  // namespace pc98

namespace pc98 {

void MouseDriver::save(StateWriter& w) const {
    w.fields(connected_, counter_, x_, y_, x_lo_, x_hi_, y_lo_, y_hi_, buttons_, hot_x_, hot_y_);
    for (uint16_t m : screen_mask_) w.put(m);
    for (uint16_t m : cursor_mask_) w.put(m);
}

void MouseDriver::load(StateReader& r) {
    bool connected = r.get<bool>();
    if (connected != connected_)
        throw StateError(connected ? "the state was saved with a mouse; this machine has none"
                                   : "the state was saved without a mouse; this machine has one");
    // Read into a temporary, so that an exception midway leaves this driver untouched. The fields
    // are then copied singly, as the reference member rules out assignment.
    MouseDriver t(m_, connected_);
    r.fields(t.counter_, t.x_, t.y_, t.x_lo_, t.x_hi_, t.y_lo_, t.y_hi_, t.buttons_, t.hot_x_, t.hot_y_);
    for (uint16_t& m : t.screen_mask_) r.get(m);
    for (uint16_t& m : t.cursor_mask_) r.get(m);
    counter_ = t.counter_;
    x_ = t.x_, y_ = t.y_;
    x_lo_ = t.x_lo_, x_hi_ = t.x_hi_, y_lo_ = t.y_lo_, y_hi_ = t.y_hi_;
    buttons_ = t.buttons_;
    hot_x_ = t.hot_x_, hot_y_ = t.hot_y_;
    screen_mask_ = t.screen_mask_;
    cursor_mask_ = t.cursor_mask_;
}

}  // namespace pc98
