// Small types shared by the emulated machine and its hosts.
#pragma once

#include <array>
#include <cstdint>

namespace pc98 {

// Time in nanoseconds of machine time (virtual in the headless host, real in the SDL host).
struct Nanos {
    int64_t ns = 0;
    constexpr auto operator<=>(const Nanos&) const = default;
    constexpr Nanos operator+(Nanos o) const { return {ns + o.ns}; }
    constexpr Nanos operator-(Nanos o) const { return {ns - o.ns}; }
};

// A count of vertical retraces (frames).
struct Frames {
    int64_t n = 0;
    constexpr auto operator<=>(const Frames&) const = default;
};

// A palette component as the analog palette holds it: 0 to 15.
struct Level {
    uint8_t v = 0;
    constexpr auto operator<=>(const Level&) const = default;
};

// A host-side colour component: 0 to 255.
struct RgbByte {
    uint8_t v = 0;
};
constexpr RgbByte to_rgb(Level l) { return RgbByte{static_cast<uint8_t>((l.v & 15) * 17)}; }

struct PaletteEntry {
    Level r, g, b;
    constexpr bool operator==(const PaletteEntry&) const = default;
};
using Palette = std::array<PaletteEntry, 16>;

// The display: 640 x 400. Frame timing of the 400-line mode: 440 lines a frame at 24.83 kHz,
// 56.42 frames a second; the last 40 lines of each frame are the vertical retrace.
inline constexpr int kWidth = 640;
inline constexpr int kHeight = 400;
inline constexpr int kPlaneBytes = 32000;    // 400 rows of 80 bytes
inline constexpr int kPlaneWindow = 0x8000;  // each plane segment decodes 32 KiB
inline constexpr int64_t kFrameNs = 17724211;  // 1e9 / 56.42
inline constexpr int64_t kRetraceNs = kFrameNs * 40 / 440;

// A 640 x 400 picture as the host shows it, 8-bit RGB, row-major.
struct RgbFrame {
    std::array<uint8_t, kWidth * kHeight * 3> px{};
};

// The displayed screen at a frame's end, as the monitor gets it: the colour index of each pixel
// (the mouse pointer drawn in), row-major, and the palette it is shown in. A third of the size of
// the same frame in RGB.
struct IndexedFrame {
    std::array<uint8_t, kWidth * kHeight> idx{};
    Palette palette{};
    // Row y in RGB (640 pixels, three bytes each) into out.
    void rgb_row(int y, uint8_t* out) const;
    void to_rgb(RgbFrame& out) const;
};

// PC-98 make codes of the keys that hosts and input scripts name. A break code is the make code
// with bit 7 set.
namespace key {
inline constexpr uint8_t kEsc = 0x00, kReturn = 0x1C, kSpace = 0x34, kUp = 0x3A, kLeft = 0x3B,
                         kRight = 0x3C, kDown = 0x3D, kKp8 = 0x43, kKp4 = 0x46, kKp6 = 0x48,
                         kKp2 = 0x4B, kStop = 0x60, kCaps = 0x71;
}  // namespace key

enum class MouseButton : uint8_t { Left = 1, Right = 2 };

}  // namespace pc98
