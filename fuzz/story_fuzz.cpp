// The story interpreter on an arbitrary .ADV/.IDX pair (see fuzz::split_pair), started as the
// play loop starts a story, on a fresh headless machine whose player always turns the page and
// always takes an answer. A run ends with the story, with a fatal error (which must have put the
// machine back), or when its budget of work or time is spent.
//
// With QUEN_FUZZ_FILES naming a game folder, its pictures and music are there to be shown.
#include <cstdlib>

#include <memory>

#include "fuzz/fuzz_support.h"
#include "hw.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "shell/fatal.h"
#include "shell/machine_state.h"
#include "support/headless_player.h"

namespace {

constexpr int64_t kItemBudget = 5000;    // script items
constexpr int64_t kWorkBudget = 2000000; // port and memory accesses: some 15 pictures or pages
constexpr int64_t kIdleBudget = 90;      // 30 clicks: page turns and answers
constexpr int64_t kFrameBudget = 3000;   // under a minute of the player's time

void copy_game_files() {
    const char* from = std::getenv("QUEN_FUZZ_FILES");
    if (from && *from) fuzz::game_folder().copy_from(from, {"PIC", "BGM"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        copy_game_files();
        return true;
    }();
    (void)ready;
    fuzz::Pair pair = fuzz::split_pair(data, size);
    fuzz::write_file("STORY01.ADV", pair.adv);
    fuzz::write_file("STORY01.IDX", pair.idx);

    pc98::MachineConfig cfg;
    cfg.music = false;
    testing_support::HeadlessPlayer player(
        fuzz::game_config(cfg), std::make_unique<fuzz::FuzzHost>(kItemBudget, kWorkBudget, kIdleBudget, kFrameBudget));
    try {
        machine_start();
        load_story(1);
        ScriptPos = 0;
        run_script();
        machine_stop();
    } catch (const FatalExit&) {
        // fatal_error has shut the machine down: both buffers given back, the keyboard returned.
        fuzz::check(ScriptImage == nullptr, "a fatal error left the script buffer allocated");
        fuzz::check(player->dos_get_vector(0x09) == pc98::Vector{}, "a fatal error left the keyboard hook in");
    } catch (const pc98::PowerOff&) {
        machine_stop();
    }
    return 0;
}
