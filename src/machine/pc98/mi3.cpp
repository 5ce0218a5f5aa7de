// The MI3 picture format: a PNG file in indexed colour with at most 16 palette entries, placed at
// the offset of its oFFs chunk (in pixels; none means 0, 0) and lying inside 640 x 400. The
// palette's components are rounded to the 16 levels of the analog palette.
//
// The file comes from disk, so the decoder trusts nothing: every libpng error (bad signature,
// truncation, a CRC or zlib error) ends the decode through longjmp from the error callback, and
// the image is checked in full before the caller writes any of it to the screen.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "pc98/mi3.h"

namespace pc98 {

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void read_mem(png_structp png, png_bytep out, size_t len) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (len > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, len);
    r->pos += len;
}

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Everything that may longjmp lives here, with only trivially destructible locals; the rows and
// indices it fills are owned by the caller.
bool decode(png_structp png, png_infop info, Reader& rd, DecodedPicture& out,
            std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &rd, read_mem);
    // A damaged chunk of any kind is a damaged file; and nothing larger than the screen is read.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_user_limits(png, kWidth, kHeight);
    png_set_chunk_malloc_max(png, 256 * 1024);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    if (type != PNG_COLOR_TYPE_PALETTE) return false;

    png_colorp plte = nullptr;
    int colours = 0;
    if (!png_get_PLTE(png, info, &plte, &colours) || colours < 1 || colours > 16) return false;

    png_int_32 ox = 0, oy = 0;
    int unit = PNG_OFFSET_PIXEL;
    if (png_get_oFFs(png, info, &ox, &oy, &unit) && unit != PNG_OFFSET_PIXEL) return false;
    if (ox < 0 || oy < 0 || ox > kWidth || oy > kHeight || w > png_uint_32(kWidth - ox) ||
        h > png_uint_32(kHeight - oy))
        return false;

    out.x = int(ox);
    out.y = int(oy);
    out.width = int(w);
    out.height = int(h);
    out.colours = colours;
    out.palette = Palette{};
    for (int i = 0; i < colours; ++i)
        out.palette[i] = {level_of(plte[i].red), level_of(plte[i].green), level_of(plte[i].blue)};

    png_set_packing(png);  // 1, 2 and 4-bit indices become one byte each
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != w) return false;
    out.indices.resize(size_t(w) * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.indices.data() + size_t(y) * w;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);  // up to IEND: a file cut after its image data is still refused

    for (uint8_t c : out.indices)
        if (c >= colours) return false;
    return true;
}

}  // namespace

bool decode_mi3(std::span<const uint8_t> file, DecodedPicture& out) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Reader rd{file.data(), file.size(), 0};
    std::vector<png_bytep> rows;
    bool ok = decode(png, info, rd, out, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

}  // namespace pc98
