// The resident mouse driver, interrupt 33h, functions 0000h-0004h and 0007h-0009h.
// It keeps its own show/hide counter and draws its graphics pointer as an overlay when a frame is
// presented, never into VRAM.
#pragma once

#include <array>
#include <cstdint>

#include "pc98/state_io.h"

namespace pc98 {

class Machine;

class MouseDriver {
public:
    MouseDriver(Machine& m, bool mouse_connected) : m_(m), connected_(mouse_connected) {}

    struct Status { uint16_t buttons, x, y; };  // BX, CX, DX of function 0003h

    uint16_t reset();                     // 0000h: AX = FFFFh with a mouse, 0 without
    void show();                          // 0001h
    void hide();                          // 0002h
    Status read() const;                  // 0003h
    void set_position(int16_t x, int16_t y);        // 0004h
    void set_x_range(int16_t lo, int16_t hi);       // 0007h
    void set_y_range(int16_t lo, int16_t hi);       // 0008h
    // 0009h: hot spot (BX, CX) and 64 bytes at ES:DX: 16 words of screen mask, 16 of cursor mask,
    // low byte first, bit 15 the leftmost pixel.
    void set_graphics_pointer(int16_t hot_x, int16_t hot_y, const uint8_t* shape64);

    // Host side: where the physical mouse is, in screen pixels, and its buttons (bit 0 left,
    // bit 1 right). The position is confined to the ranges as a real mouse would be.
    void host_move(int x, int y);
    void host_buttons(uint16_t bits);
    bool connected() const { return connected_; }

    // The overlay: (screen AND screen mask) XOR cursor mask on each colour index under it, over
    // the whole screen or over its row y alone (640 indices).
    void draw_pointer(uint8_t* indices640x400) const;
    void draw_pointer_row(int y, uint8_t* row640) const;
    bool pointer_visible() const { return counter_ >= 0; }
    int16_t x() const { return x_; }
    int16_t y() const { return y_; }
    int show_counter() const { return counter_; }

    // Saved states: everything but the mouse's presence, which the state must match.
    void save(StateWriter& w) const;
    void load(StateReader& r);   // all or nothing

private:
    void confine();
    Machine& m_;
    bool connected_;
    int counter_ = -1;  // visible when 0; reset hides it
    int16_t x_ = 320, y_ = 200;
    int16_t x_lo_ = 0, x_hi_ = 639, y_lo_ = 0, y_hi_ = 399;
    uint16_t buttons_ = 0;
    int16_t hot_x_ = 0, hot_y_ = 0;
    std::array<uint16_t, 16> screen_mask_{};
    std::array<uint16_t, 16> cursor_mask_{};
};

}  // namespace pc98
