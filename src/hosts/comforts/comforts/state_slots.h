// What the hosts add to saved states for a player: the states of the last page waits, to go back
// a page and forward again (rollback), and the window's slot screen with quick save and load.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc98/machine.h"

namespace host {

// The states of the last waits the program came to, newest last, each compressed.
class Comforts;

class Rollback {
public:
    // With the host's comforts, each state keeps their text history, which goes back with it.
    void attach(Comforts* c) { comforts_ = c; }

    static constexpr size_t kKeep = 32;                 // states kept at most
    static constexpr size_t kMaxBytes = 64u << 20;      // and their bytes at most

    // At an idle point: keeps a state of a wait the program has newly come to. A wait reached
    // again after going back keeps the states after it; any other new wait drops them.
    void at_idle(pc98::Machine& m);
    // Loads the state of the wait before (back) or after (forward) the one the program is at;
    // that does not return. Returns false, doing nothing, when there is none or the program does
    // not stand at a wait of its history.
    bool back(pc98::Machine& m);
    bool forward(pc98::Machine& m);

    size_t size() const { return states_.size(); }
    size_t bytes() const { return bytes_; }
    size_t current() const { return at_; }

    // For an author's reload (reload.h), the kept states by their place, oldest first: the wait's
    // position, a number that names the state as long as it is kept, its bytes and its history.
    uint64_t position_at(size_t i) const { return states_[i].position; }
    uint64_t serial_at(size_t i) const { return states_[i].serial; }
    std::vector<uint8_t> state_at(size_t i) const;  // empty when it cannot be unpacked
    const std::vector<uint8_t>& history_at(size_t i) const { return states_[i].history; }
    // The program was started again from state i on a changed game: the states after it are
    // gone, and back goes no further than the first wait the program comes to from now on (the
    // states before hold the game as it was).
    void restarted_from(size_t i);

private:
    struct Kept {
        uint64_t position;
        uint32_t raw_size;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> history;  // the text history at that wait
        uint64_t serial = 0;
    };
    bool go(pc98::Machine& m, size_t to);
    std::deque<Kept> states_;
    Comforts* comforts_ = nullptr;
    size_t at_ = 0;       // the state of the wait the program stands at (when states_ is not empty)
    size_t bytes_ = 0;
    size_t floor_ = 0;    // back goes no further than this state
    uint64_t serials_ = 0;
    void drop_front();
};

// The slot screen of the window: nine states of the game, each with a thumbnail of its screen,
// its story and its date, drawn by the host over the emulated screen.
class SlotScreen {
public:
    static constexpr int kSlots = 9;
    explicit SlotScreen(std::string game_dir) : game_dir_(std::move(game_dir)) {}

    bool is_open() const { return open_; }
    // Opening reads what the slots' files hold.
    void open();
    void close() { open_ = false; }
    int selected() const { return selected_; }
    void select(int slot) { selected_ = (slot % kSlots + kSlots) % kSlots; }
    // The file of slot 0-8, and of the quick save; empty, with why set, when there is no folder
    // for saved states.
    std::string slot_path(int slot, std::string& why) const;
    std::string quick_path(std::string& why) const;
    // Why the file of slot 0-8 cannot be loaded, as the screen shows it ("" when it can or is empty).
    std::string refused(int slot) const { return size_t(slot) < slots_.size() ? slots_[size_t(slot)].refused : ""; }
    // A line shown at the top of the slot screen (what the last save or load did).
    void set_message(std::string m) { message_ = std::move(m); }
    // Draws the screen over frame.
    void draw(pc98::RgbFrame& frame) const;

private:
    struct Slot {
        bool used = false;
        std::string label, date;
        std::vector<uint8_t> thumbnail;
        std::string refused;  // why the file cannot be loaded, shown whole
    };
    std::string game_dir_;
    bool open_ = false;
    int selected_ = 0;
    std::string message_;
    std::vector<Slot> slots_;
};

// Draws text in the font ROM's glyphs at half size (8 x 8 pixels a character): letters, digits
// and the signs of ASCII, as the full-width characters of JIS X 0208; any other character takes
// one cell and shows as 〓.
void draw_small_text(pc98::RgbFrame& f, int x, int y, const std::string& text, uint8_t r, uint8_t g, uint8_t b);
// text broken into lines of at most width cells (a character a cell), between words where it can.
std::vector<std::string> wrap_small_text(const std::string& text, size_t width);

}  // namespace host
