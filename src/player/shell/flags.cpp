// The flag file FLAG.DAT: the raw 256-byte image of FlagBank in the game folder.
#include "shell/flags.h"

#include <cstdio>
#include <cstring>

#include "hw.h"
#include "script/story.h"
#include "shell/fatal.h"

namespace {
constexpr const char* kFlagFile = "FLAG.DAT";
constexpr const char* kWriteError = "Flag file can not write open.";

// Writes FlagBank to FLAG.DAT. DOS commits the file whole when it is closed, so any failure
// leaves the old file as it was and ends the program. before_write runs once the file is open
// (the reset clears the flags only then).
void write_flag_file(void (*before_write)()) {
    int handle = machine().dos_create(kFlagFile);
    if (handle < 0) fatal_error(0, kWriteError);
    if (before_write) before_write();
    bool ok = machine().dos_write(handle, FlagBank, sizeof FlagBank);
    ok = machine().dos_close(handle) && ok;
    if (!ok) fatal_error(0, kWriteError);
}

void clear_flags() { std::memset(FlagBank, 0, sizeof FlagBank); }
}  // namespace

void load_flags() {
    FILE* f = machine().dos_fopen(kFlagFile, "rb");
    if (!f) fatal_error(0, "Flag file can not read open.");
    // One read of up to 256 bytes: a short file leaves the later flags as they are, a longer
    // one gives only its first 256 bytes.
    (void)std::fread(FlagBank, 1, sizeof FlagBank, f);
    std::fclose(f);
}

void save_flags() { write_flag_file(nullptr); }

void reset_flag_file() { write_flag_file(clear_flags); }
