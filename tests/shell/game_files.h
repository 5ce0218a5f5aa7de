// The files a game folder needs for the play loop, made in code: a title picture and small
// stories that set flags, wait for a page turn or fail.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace shell_test {

// A 640 x 400 picture in the MI3 format (an indexed PNG): colour c in band c, a grey palette.
inline bool write_picture(const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 640, 400, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[16];
    for (int c = 0; c < 16; ++c) colours[c] = {uint8_t(c * 17), uint8_t(c * 17), uint8_t(255 - c * 17)};
    png_set_PLTE(png, info, colours, 16);
    png_write_info(png, info);
    std::vector<uint8_t> row(320);
    for (int y = 0; y < 400; ++y) {
        uint8_t c = uint8_t(1 + (y / 25) % 14);
        for (auto& b : row) b = uint8_t(c << 4 | c);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Script items.
namespace item {
inline std::vector<uint8_t> set_flag(uint8_t a, uint8_t v) { return {0x22, 4, a, 1, v}; }
inline std::vector<uint8_t> window_style(uint8_t n) { return {0x22, 10, n}; }
inline std::vector<uint8_t> end() { return {0x22, 12}; }
inline std::vector<uint8_t> page_break() { return {0xFF, 0xFF}; }
// A story character: its Shift-JIS bytes less the story format's displacements.
inline std::vector<uint8_t> text(uint16_t sjis) {
    return {uint8_t((sjis >> 8) - 0x80), uint8_t((sjis & 0xFF) - 0x20)};
}
}  // namespace item

inline std::vector<uint8_t> script(std::initializer_list<std::vector<uint8_t>> items) {
    std::vector<uint8_t> s;
    for (const auto& i : items) s.insert(s.end(), i.begin(), i.end());
    return s;
}

// STORYnn.ADV with the given items and an IDX of one label at offset 0.
inline void write_story(const std::filesystem::path& dir, int n, const std::vector<uint8_t>& adv) {
    char name[32];
    std::snprintf(name, sizeof name, "STORY%02d.ADV", n);
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    std::fwrite(adv.data(), 1, adv.size(), f);
    std::fclose(f);
    std::snprintf(name, sizeof name, "STORY%02d.IDX", n);
    f = std::fopen((dir / name).c_str(), "wb");
    const uint8_t idx[2] = {0, 0};
    std::fwrite(idx, 1, 2, f);
    std::fclose(f);
}

// Input-script lines that pick title menu entry r (1 to 6) with the keyboard: the pointer starts
// on entry 1 and each cursor-down steps one entry.
inline std::string choose(int r) {
    std::string s;
    for (int i = 1; i < r; ++i) s += "key DOWN\n";
    return s + "key RETURN\n";
}

}  // namespace shell_test
