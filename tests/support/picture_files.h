// Pictures made in code: a minimal PNG writer that can also produce every kind of broken file,
// and the palette levels a picture must give. No player code: the machine's own tests use it too.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>, which it needs

#include "pc98/mi3.h"

namespace picture_fixture {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
    bool bad_crc = false;
};

inline void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// An indexed picture: one byte per pixel, written at the given bit depth.
struct Picture {
    int width = 640, height = 400;
    int x = 0, y = 0;           // written as oFFs unless both are 0 and offs is false
    bool offs = false;
    int depth = 4;
    int colour_type = 3;        // 3 indexed; 0 grey, 2 truecolour for broken files
    std::vector<std::array<uint8_t, 3>> palette;   // 8-bit components
    Bytes pixels;               // width * height indices (or grey values)

    uint8_t& at(int px, int py) { return pixels[size_t(py) * width + px]; }
    uint8_t at(int px, int py) const { return pixels[size_t(py) * width + px]; }
};

// A picture whose pixel colours follow a pattern seeded by seed, with colours colours.
inline Picture pattern_picture(int w, int h, int colours, int seed) {
    Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < colours; ++i)
        p.palette.push_back({uint8_t(17 * ((i + seed) % 16)), uint8_t(17 * ((15 - i + seed) % 16)),
                             uint8_t(17 * ((i * 7 + seed) % 16))});
    p.pixels.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = uint8_t((x / 3 + y / 5 + seed + (x * y) % 7) % colours);
    return p;
}

inline std::vector<Chunk> chunks_of(const Picture& p) {
    std::vector<Chunk> c;
    Bytes ihdr;
    put32(ihdr, uint32_t(p.width));
    put32(ihdr, uint32_t(p.height));
    ihdr.insert(ihdr.end(), {uint8_t(p.depth), uint8_t(p.colour_type), 0, 0, 0});
    c.push_back({"IHDR", ihdr});
    if (p.colour_type == 3) {
        Bytes plte;
        for (auto& e : p.palette) plte.insert(plte.end(), e.begin(), e.end());
        c.push_back({"PLTE", plte});
    }
    if (p.offs || p.x || p.y) {
        Bytes o;
        put32(o, uint32_t(p.x));
        put32(o, uint32_t(p.y));
        o.push_back(0);  // unit: pixels
        c.push_back({"oFFs", o});
    }
    // Rows with filter type 0, samples packed at the bit depth (truecolour: grey repeated).
    int spp = p.colour_type == 2 ? 3 : 1;
    Bytes raw;
    for (int y = 0; y < p.height; ++y) {
        raw.push_back(0);
        int acc = 0, bits = 0;
        for (int x = 0; x < p.width; ++x)
            for (int s = 0; s < spp; ++s) {
                acc = (acc << p.depth) | (p.pixels[size_t(y) * p.width + x] & ((1 << p.depth) - 1));
                bits += p.depth;
                if (bits == 8) { raw.push_back(uint8_t(acc)); acc = 0; bits = 0; }
            }
        if (bits) raw.push_back(uint8_t(acc << (8 - bits)));
    }
    uLongf len = compressBound(uLong(raw.size()));
    Bytes z(len);
    compress2(z.data(), &len, raw.data(), uLong(raw.size()), 9);
    z.resize(len);
    c.push_back({"IDAT", z});
    c.push_back({"IEND", {}});
    return c;
}

inline Bytes png_of(const std::vector<Chunk>& chunks) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        put32(b, uint32_t(c.data.size()));
        Bytes td(c.type.begin(), c.type.end());
        td.insert(td.end(), c.data.begin(), c.data.end());
        uint32_t crc = uint32_t(crc32(0, td.data(), uInt(td.size())));
        b.insert(b.end(), td.begin(), td.end());
        put32(b, c.bad_crc ? crc ^ 1 : crc);
    }
    return b;
}

inline Bytes png_of(const Picture& p) { return png_of(chunks_of(p)); }

// A PNG whose header claims w x h RGBA pixels, then a scrap of image data: the first bytes of a
// decompression bomb.
inline Bytes png_claiming(uint32_t w, uint32_t h) {
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    return png_of({{"IHDR", ihdr}, {"IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}}, {"IEND", {}}});
}

// A JPEG of one colour made here with libjpeg, stored in the given colour space (the pixels given
// as RGB, or as CMYK inks for CMYK and YCCK).
inline std::vector<uint8_t> one_colour_jpeg(int w, int h, J_COLOR_SPACE in, J_COLOR_SPACE stored,
                                     std::vector<uint8_t> pixel) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h);
    c.input_components = int(pixel.size()), c.in_color_space = in;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> jpg(mem, mem + size);
    std::free(mem);
    return jpg;
}

inline void write_file(const std::filesystem::path& name, const Bytes& b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The levels a picture's palette must give in the palette area.
inline std::array<uint8_t, 48> levels_of(const Picture& p) {
    std::array<uint8_t, 48> a{};
    for (size_t i = 0; i < p.palette.size() && i < 16; ++i)
        for (int c = 0; c < 3; ++c) a[3 * i + c] = pc98::level_of(p.palette[i][c]).v;
    return a;
}

}  // namespace picture_fixture
