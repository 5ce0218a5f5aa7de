// quen-music's check and import on any file: no crash, and the lossless rewrite always plays as
// the file does (import checks that itself; a failed check is a finding). Each lossy choice on
// the same input must give a file that the driver reads, or a plain refusal.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "music/smf_tools.h"
#include "pc98/music_smf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> file{data, size};
    music::check_smf("fuzz.mid", file);
    music::ImportResult r;
    try {
        r = music::import_smf(file, {});
    } catch (const music::ImportError& e) {
        if (std::strstr(e.what(), "internal error")) fuzz::fail(e.what());
        return 0;
    }
    fuzz::check(pc98::read_smf(r.smf, 44100).has_value(), "the rewrite has nothing to play");
    music::ImportOptions o;
    o.thin = 16;
    o.bars = 1 + int(size % 7);
    o.drop_channels = {1 + int(size % 16)};
    try {
        auto lossy = music::import_smf(file, o);
        fuzz::check(pc98::read_smf(lossy.smf, 44100).has_value(), "a lossy rewrite has nothing to play");
    } catch (const music::ImportError& e) {
        if (std::strstr(e.what(), "internal error")) fuzz::fail(e.what());
    }
    return 0;
}
