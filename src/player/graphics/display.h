// The display model: planes, pages, the GRCG, and the retrace-timed primitives.
#pragma once

#include <cstdint>

// A graphics page: 0 or 1. Page 0 is the access page and the display page at all times except in
// short stretches that end by selecting it again; page 1 holds a clean copy of the last picture.
enum VramPage : uint8_t { page0 = 0, page1 = 1 };

// Plane segments, in colour-bit order.
inline constexpr uint16_t plane_blue = 0xA800;
inline constexpr uint16_t plane_red = 0xB000;
inline constexpr uint16_t plane_green = 0xB800;
inline constexpr uint16_t plane_intensity = 0xE000;
inline constexpr uint16_t plane_segments[4] = {plane_blue, plane_red, plane_green, plane_intensity};

// GRCG modes in use.
inline constexpr uint8_t grcg_tdw = 0x80;  // tile write, all planes
inline constexpr uint8_t grcg_rmw = 0xC0;  // read-modify-write, all planes
inline constexpr uint8_t grcg_off = 0x00;

// Writes the GRCG mode with interrupts disabled for that one output.
void grcg_set_mode(uint8_t mode);
// Writes the same byte into all four tile registers.
void grcg_set_tiles(uint8_t tile);
void select_access_page(VramPage p);   // port A6h
void select_display_page(VramPage p);  // port A4h

void wait_vsync();
void wait_frames(int16_t n);
void clear_graphics();
void peek_back_page();
