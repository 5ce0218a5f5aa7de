/*
 * Writes a frame as a PNG file through libpng, by two ways of opening the file that share one
 * encoder. write_png opens any path plainly, while write_screenshot first makes sure that it has a
 * regular file and only then empties it. Both hand the open stream to write_png_to, which closes
 * it whatever happens.
 */
#include "host/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {
bool write_png_to(FILE* f, const std::string& path, const pc98::RgbFrame& frame, std::string& err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero, so a
    // failure in any call below ends up in this branch. png and info are set before it and not
    // reassigned until they are destroyed, so they are still valid here.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        err = path + ": cannot write PNG";
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, pc98::kWidth, pc98::kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < pc98::kHeight; ++y)
        png_write_row(png, const_cast<png_bytep>(frame.px.data() + size_t(y) * pc98::kWidth * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    if (std::fclose(f) != 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
}  // namespace

bool write_png(const std::string& path, const pc98::RgbFrame& frame, std::string& err) {
    // Empties an existing file at once, which is why save_screenshot looks for a free name first.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    return write_png_to(f, path, frame, err);
}

bool write_screenshot(const std::string& dir, const std::string& name, const pc98::RgbFrame& frame,
                      std::string& err) {
    std::string path = dir.empty() ? name : dir + "/" + name;
    // No truncation before the checks: a FIFO or device opens without blocking and is left alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat st{};
    // fstat asks about the file already open, not the path again, so the check and the writing
    // concern the same file.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = path + ": " + (fd < 0 && errno == ELOOP ? "a link, not a file: not followed"
                             : fd < 0                  ? std::strerror(errno)
                                                       : "not a regular file");
        if (fd >= 0) ::close(fd);
        return false;
    }
    FILE* f = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // Taken before the close, which may change errno. The descriptor is still ours here; once
        // fdopen succeeds it belongs to f.
        err = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return write_png_to(f, path, frame, err);
}

}  // namespace host
