// Saved states, loaded into a running player. An input that starts with "QUENSTAT" is a state
// file, its game fingerprint and checksum set to the ones that pass so that mutations reach the
// decompressor and the loaders; any other input is a list of changes to a good state of the
// rig's own (four bytes of offset, one of value, each), which reaches the loaders of every part
// with small inputs. A refused state leaves the machine and the player exactly as they were; one
// that loads resumes.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "comforts/state_file.h"
#include "hw.h"
#include "shell/fatal.h"
#include "shell/saved_state.h"
#include "support/headless_player.h"

namespace {

struct Rig {
    testing_support::HeadlessPlayer player{fuzz::quiet_game_config(), fuzz::unbounded_host()};
    std::vector<uint8_t> good = testing_support::start_with_title_state(player.machine());
    uint64_t game = host::game_fingerprint(player->config().game_dir);
};

std::vector<uint8_t> everything(pc98::Machine& m) {
    pc98::StateWriter w;
    m.save_machine(w);
    save_player_state(w);
    return std::move(w.data());
}

void load(Rig& rig, const std::vector<uint8_t>& state) {
    std::vector<uint8_t> before = everything(rig.player.machine());
    try {
        rig.player->restore(state);
    } catch (const pc98::StateError& e) {
        fuzz::check(*e.what() != 0, "a refused state without a reason");
        fuzz::check(everything(rig.player.machine()) == before, "a refused state changed the machine or the player");
    } catch (const StateRestored&) {
        // Loaded: the program would now resume at the state's wait.
    } catch (const FatalExit&) {
        fuzz::fail("loading a state ended the program");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    std::vector<uint8_t> state;
    if (size < 8 || std::memcmp(data, "QUENSTAT", 8) != 0) {
        state = rig.good;
        for (size_t i = 0; i + 5 <= size; i += 5) {
            uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                          uint32_t(data[i + 3]) << 24;
            state[at % state.size()] = data[i + 4];
        }
        // Odd lengths cut the state short.
        if (size % 5) state.resize(state.size() - (size_t(data[size - 1]) << 4) % state.size());
        return load(rig, state), 0;
    }
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= 40) {
        for (int i = 0; i < 8; ++i) file[12 + size_t(i)] = uint8_t(rig.game >> (8 * i));
        uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), file.data(), uInt(file.size() - 4)));
        for (int i = 0; i < 4; ++i) file[file.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
    }
    std::string why;
    std::optional<host::StateFile> f = host::decode_state_file(file, rig.game, why);
    if (!f) {
        fuzz::check(!why.empty(), "a refused state file without a reason");
        return 0;
    }
    load(rig, f->state);
    return 0;
}
