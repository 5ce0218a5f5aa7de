// The shaded message window and the rebuilding of screen rectangles from the back page.
#include "text/message_window.h"

#include <cstddef>

#include "graphics/display.h"
#include "hw.h"
#include "input/mouse.h"

namespace {

constexpr uint16_t window_offset = 24969;  // x 72, y 312
constexpr uint16_t window_words = 31;      // 496 pixels
constexpr uint16_t window_rows = 80;

// One buffer per plane, large enough for any rectangle that lies on the screen (the window, the
// largest rectangle in use, needs 4960 bytes of each). Only needed during one call.
constexpr size_t plane_buffer_bytes = 32000;
uint8_t PlaneBuffer[4][plane_buffer_bytes];

// Shade masks by row parity. Dark: keep pixels 2 and 6 of a byte on even rows, 0 and 4 on odd
// rows, clear the rest. Light: set the rest instead.
constexpr uint8_t dark_keep[2] = {0x22, 0x88};
constexpr uint8_t light_set[2] = {0xDD, 0x77};

// Steps up to the end of the burst: the rectangle read from page 1, shaded in the buffers, and
// written to page 0 from the leading edge of a retrace with interrupts disabled. The pointer is
// left hidden; the caller shows it again.
void copy_back_hidden(uint16_t offset, uint16_t width_words, uint16_t rows, bool shaded) {
    const size_t row_bytes = size_t(width_words) * 2;
    // A rectangle the buffers cannot hold is cut to the rows that fit, rather than overrun them.
    if (row_bytes * rows > plane_buffer_bytes) rows = uint16_t(plane_buffer_bytes / row_bytes);

    mouse_hide();
    select_access_page(page1);
    for (int p = 0; p < 4; ++p) {
        uint8_t* buf = PlaneBuffer[p];
        for (uint16_t y = 0; y < rows; ++y) {
            const uint16_t row = uint16_t(offset + 80 * y);
            for (size_t i = 0; i < row_bytes; ++i)
                *buf++ = peek(plane_segments[p], uint16_t(row + i));
        }
    }
    select_access_page(page0);

    if (shaded) {
        for (auto& plane : PlaneBuffer) {
            uint8_t* buf = plane;
            for (uint16_t y = 0; y < rows; ++y, buf += row_bytes) {
                if (ShadeMode == 0) {
                    for (size_t i = 0; i < row_bytes; ++i) buf[i] &= dark_keep[y & 1];
                } else {
                    for (size_t i = 0; i < row_bytes; ++i) buf[i] |= light_set[y & 1];
                }
            }
        }
    }

    wait_vsync();  // returns with interrupts disabled
    for (int p = 0; p < 4; ++p) {
        const uint8_t* buf = PlaneBuffer[p];
        for (uint16_t y = 0; y < rows; ++y) {
            const uint16_t row = uint16_t(offset + 80 * y);
            for (size_t i = 0; i < row_bytes; i += 2, buf += 2)
                pokew(plane_segments[p], uint16_t(row + i), uint16_t(buf[0] | buf[1] << 8));
        }
    }
    enable();
}

}  // namespace

void copy_back_rect(uint16_t offset, uint16_t width_words, uint16_t rows, bool shaded) {
    copy_back_hidden(offset, width_words, rows, shaded);
    mouse_show();
}

void draw_message_window() {
    copy_back_hidden(window_offset, window_words, window_rows, true);
    WindowShown = 1;
    mouse_show();
}
