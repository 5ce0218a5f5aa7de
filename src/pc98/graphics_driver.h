// The resident graphics driver, interrupt 50h: file loads, the picture draw into page 0, and the
// palette, which it owns. Its work area lies in conventional memory; the 48-byte palette area
// (red, green, blue level per colour, 0-15) starts 31h bytes into it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc98/types.h"

namespace pc98 {

class Machine;
struct FarPtr;

class GraphicsDriver {
public:
    explicit GraphicsDriver(Machine& m);

    static constexpr uint16_t kPaletteOffset = 0x31;
    static constexpr uint32_t kPictureMax = 64000;

    FarPtr work_area() const;                    // 01h/00h: DS:DX
    void blank();                                // 01h/05h: the screen shows black
    void apply();                                // 01h/08h: the screen shows the palette area
    void set_level(uint8_t dh, uint8_t dl);      // 01h/09h: DH = 05h, DL = brightness in percent
    // 02h/00h: draws the picture loaded at picture_seg:0000 into page 0 and fills the palette
    // area with its colours. false (carry set) when the picture cannot be drawn.
    bool draw(uint16_t picture_seg);
    void end_of_load() {}                        // 02h/03h
    // 03h/01h: loads a picture file into the DOS block at seg:0000 (at most 64,000 bytes).
    bool load_picture(const char* name, uint16_t seg);
    // 03h/03h: loads a whole file into dest; refuses one larger than dest or missing. The
    // length loaded goes to *loaded when it is given.
    bool load_file(const char* name, std::span<uint8_t> dest, size_t* loaded = nullptr);

    Palette palette_area() const;                // the palette area as levels
    uint8_t level() const { return level_; }
    bool blanked() const { return blanked_; }

private:
    void show();
    Machine& m_;
    uint8_t level_ = 100;
    bool blanked_ = false;
    uint32_t loaded_bytes_ = 0;  // length of the last picture file loaded
};

// Decodes a picture file (the MI3 format) into the colour indices of a 640 x 400 page and its
// palette. Returns false for anything it refuses; writes nothing then.
struct DecodedPicture {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;   // width * height
    Palette palette{};
    int colours = 0;
};
bool decode_mi3(std::span<const uint8_t> file, DecodedPicture& out);

}  // namespace pc98
