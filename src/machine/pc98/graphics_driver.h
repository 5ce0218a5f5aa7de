// The resident graphics driver, interrupt 50h: file loads, the picture draw into page 0, and the
// palette, which it owns. Its work area lies in conventional memory; the 48-byte palette area
// (red, green, blue level per colour, 0-15) starts 31h bytes into it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc98/mi3.h"
#include "pc98/types.h"

#include "pc98/state_io.h"

namespace pc98 {

class Machine;
struct FarPtr;

// The screen rectangle a picture covers, in pixels.
struct PictureArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool whole_screen() const { return x == 0 && y == 0 && width == kWidth && height == kHeight; }
};

class GraphicsDriver {
public:
    explicit GraphicsDriver(Machine& m);

    static constexpr uint16_t kPaletteOffset = 0x31;
    static constexpr uint32_t kPictureMax = 64000;
    static constexpr int kLevelNormal = 100;   // 01h/09h: the brightness at power-on
    static constexpr int kLevelMax = 200;      // 01h/09h: anything above shows as 200 (white)

    FarPtr work_area() const;                    // 01h/00h: DS:DX
    void blank();                                // 01h/05h: the screen shows black
    void apply();                                // 01h/08h: the screen shows the palette area
    // 01h/09h with DH = 05h: DL is the brightness in percent at which the palette area is shown
    // from now on: 100 as it is, 0 black, 200 white, each level scaled linearly toward black
    // below 100 and toward white above it. It takes effect at once unless the screen is blanked.
    // Other DH values do nothing.
    void set_level(uint8_t dh, uint8_t dl);
    // 02h/00h: draws the picture loaded at picture_seg:0000 at its offset into the access page
    // (page 0, as the program keeps it), fills the palette area with its colours (entries it
    // lacks become black) and reports in *area, when given, the rectangle the picture covers.
    // false (carry set) when nothing was loaded there or the picture cannot be drawn; VRAM and
    // the palette area are then untouched.
    bool draw(uint16_t picture_seg, PictureArea* area = nullptr);
    void end_of_load() {}                        // 02h/03h: nothing to do
    // 03h/01h: loads a picture file into the DOS block at seg:0000. Fails for a missing file, one
    // larger than 64,000 bytes or than the block, or a segment that is no DOS block.
    bool load_picture(const char* name, uint16_t seg);
    // 03h/03h: loads a whole file into dest; refuses one larger than dest or missing. The
    // length loaded goes to *loaded when it is given.
    bool load_file(const char* name, std::span<uint8_t> dest, size_t* loaded = nullptr);

    Palette palette_area() const;                // the palette area as levels
    uint8_t level() const { return level_; }
    bool blanked() const { return blanked_; }

    void save(StateWriter& w) const;
    void load(StateReader& r);   // all or nothing

private:
    // Reads the whole file into dest; false when missing, unreadable or larger than dest.
    bool read_file(const char* name, std::span<uint8_t> dest, uint32_t& size);
    void show();
    uint8_t* palette_bytes();
    Machine& m_;
    uint8_t level_ = kLevelNormal;
    bool blanked_ = false;
    uint16_t loaded_seg_ = 0;    // where the last picture was loaded, 0 if none
    uint32_t loaded_bytes_ = 0;  // and its length
};

}  // namespace pc98
