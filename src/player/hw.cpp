/*
 * Keeps the pointer to the attached machine that the port, memory and interrupt helpers go
 * through, and a registry of the player's globals. Static initialisers in the subsystems fill the
 * registry; reset, save and load then walk it. A saved state is a count, then a name block and a
 * data block per piece, and loading matches all the names before it changes any global.
 */
#include "hw.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {
pc98::Machine* g_machine = nullptr;
}

pc98::Machine& machine() {
    if (!g_machine) std::abort();  // a program error: nothing runs before the machine is attached
    return *g_machine;
}

void attach_machine(pc98::Machine* m) { g_machine = m; }

void tell_menu(pc98::StoryTap::Menu which, const uint8_t (*entries)[17], int n) {
    pc98::StoryTap* tap = story_tap();
    if (!tap) return;
    std::vector<std::string> text;
    for (int i = 0; i < n; ++i) text.emplace_back(reinterpret_cast<const char*>(entries[i]));
    tap->menu(which, text);
}

namespace {
// A local static is built on first use, so a static initialiser in another source file can
// register a piece whatever order the files are initialised in.
std::vector<StatePiece>& pieces() {
    static std::vector<StatePiece> r;
    return r;
}
}  // namespace

void register_state(StatePiece piece) { pieces().push_back(piece); }

void reset_player_state() {
    for (const StatePiece& p : pieces()) p.reset();
}

void save_player_state(pc98::StateWriter& w) {
    w.put(uint32_t(pieces().size()));
    for (const StatePiece& p : pieces()) {
        w.block({reinterpret_cast<const uint8_t*>(p.name), std::strlen(p.name)});
        pc98::StateWriter piece;
        p.save(piece);
        w.block(piece.data());
    }
}

void load_player_state(pc98::StateReader& r) {
    // Each piece is found by its name, whatever order the pieces were registered in; every one
    // must be there, and each must read exactly its own bytes.
    uint32_t n = r.get<uint32_t>();
    // Checked before the count sizes the vectors below.
    if (n != pieces().size())
        throw pc98::StateError("the state holds " + std::to_string(n) + " parts of the player, this player has " +
                               std::to_string(pieces().size()));
    std::vector<std::span<const uint8_t>> found(n);
    std::vector<bool> seen(n);
    for (uint32_t i = 0; i < n; ++i) {
        std::span<const uint8_t> name = r.block(256);
        std::span<const uint8_t> bytes = r.block(r.left());
        size_t k = 0;
        while (k < n && std::string_view(pieces()[k].name) !=
                            std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))
            ++k;
        // Equal counts and no repeats mean that no piece is left out: for pieces A, B and C, a
        // state with A, A, B stops at the second A.
        if (k == n || seen[k]) throw pc98::StateError("the state holds a part this player does not know");
        seen[k] = true;
        found[k] = bytes;
    }
    if (r.left() != 0) throw pc98::StateError("the state goes on past its end");
    // The backup has no names or lengths, so it must be read back in this same order.
    pc98::StateWriter backup;
    for (const StatePiece& p : pieces()) p.save(backup);
    try {
        for (uint32_t k = 0; k < n; ++k) {
            pc98::StateReader pr(found[k]);
            pieces()[k].load(pr);
            // Earlier pieces are already overwritten here; the handler below puts them back.
            if (pr.left() != 0) throw pc98::StateError(std::string("the part '") + pieces()[k].name + "' is too long");
        }
    } catch (const pc98::StateError&) {
        pc98::StateReader b(backup.data());
        for (const StatePiece& p : pieces()) p.load(b);
        throw;
    }
}
