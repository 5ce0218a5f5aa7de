// The flag file: load_flags of an arbitrary FLAG.DAT takes its first 256 bytes and leaves the
// flags beyond a short file as they were; save_flags then writes exactly the 256 flags.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/headless_player.h"
#include "script/story.h"
#include "shell/fatal.h"
#include "shell/flags.h"


namespace {

struct Rig {
    testing_support::HeadlessPlayer player{fuzz::quiet_game_config(), fuzz::unbounded_host()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    uint8_t before[256];
    for (int i = 0; i < 256; ++i) before[i] = uint8_t(i * 7 + size);
    std::memcpy(FlagBank, before, sizeof before);
    fuzz::write_file("FLAG.DAT", {data, size});
    try {
        load_flags();
    } catch (const FatalExit&) {
        fuzz::fail("load_flags refused a readable file");
    }
    size_t n = std::min<size_t>(size, 256);
    fuzz::check(std::memcmp(FlagBank, data, n) == 0, "flags differ from the file's first bytes");
    fuzz::check(std::memcmp(FlagBank + n, before + n, 256 - n) == 0, "flags beyond the file changed");
    try {
        save_flags();
    } catch (const FatalExit&) {
        fuzz::fail("save_flags refused a writable folder");
    }
    std::string saved = fuzz::game_folder().read("FLAG.DAT").value_or("");
    fuzz::check(saved.size() == 256 && std::memcmp(saved.data(), FlagBank, 256) == 0,
                "FLAG.DAT is not the 256 flags after a save");
    return 0;
}
