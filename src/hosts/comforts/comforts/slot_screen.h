// The slot screen: the player's saved states in pages of nine, each with a picture of its screen,
// the scenario's name and the date, in the player's 16-dot font; saving over a used slot asks
// first. Page 0 holds the quick save and the automatic saves made at each story's start; pages
// 1 to kPages are the player's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comforts/screen_draw.h"
#include "comforts/state_file.h"
#include "comforts/ui_input.h"
#include "pc98/types.h"

namespace host {

class SlotScreen {
public:
    static constexpr int kPages = 6;         // the player's own pages
    static constexpr int kPerPage = 9;
    static constexpr int kAutoSaves = kPerPage - 1;  // page 0: the quick save, then these
    enum class Mode { save, load };

    // A slot: page 0-kPages, index 0-8.
    struct Where {
        int page = 1, index = 0;
        bool operator==(const Where&) const = default;
    };
    // The file of a slot, in the game's states folder: quick.state, auto1.state ... auto8.state
    // (the newest first), slot1.state ... slot54.state.
    static std::string file_name(Where w);
    // Its name for the player: クイックセーブ, オートセーブ３, ページ２のスロット３.
    static std::string name(Where w);
    // What the player is told of a refused file: the reason in the game's language, whole.
    static std::string reason(const std::string& why);

    explicit SlotScreen(std::string game_dir) : game_dir_(std::move(game_dir)) {}

    bool is_open() const { return open_; }
    // Opening reads the page's files; save mode where a story is under way, load mode at the
    // title menu, as the player most likely wants.
    void open(Mode mode);
    void close();
    Mode mode() const { return mode_; }
    int page() const { return page_; }
    Where selected() const { return {page_, selected_}; }
    // Reads the page's files again (after a save).
    void refresh();
    // The slot's file; empty, with why set, when the game has no folder for states.
    std::string path(Where w, std::string& why) const;

    // What the player asked for.
    struct Action {
        enum class Kind { none, save, load, close } kind = Kind::none;
        Where slot;
    };
    Action input(const ui::Input& in);
    // A line in the info area until the selection changes (what a save or load did).
    void set_message(std::string utf8) { message_ = std::move(utf8); }
    // Whether the overwrite question is up.
    bool asking() const { return confirm_.has_value(); }
    // The info area's lines: the last message, else what the selected slot holds (a refused one's
    // reason whole).
    std::vector<std::string> info() const;

    void draw(pc98::RgbFrame& f) const;

    // Where things are on the screen (also what a click hits).
    static ui::Rect mode_tab(Mode m);
    static ui::Rect page_tab(int page);
    static ui::Rect close_button();
    static ui::Rect cell(int index);
    static ui::Rect thumbnail(int index);
    static ui::Rect yes_button();
    static ui::Rect no_button();

private:
    struct Slot {
        bool used = false;
        std::string label, date, full_date;  // the date in the cell without the year
        std::vector<uint8_t> thumbnail;
        std::string refused;  // why the file cannot be loaded, as the player is told
    };
    void set_page(int p);
    void select(int index);
    Action act(Mode m);
    Action answer(bool yes);

    std::string game_dir_;
    std::optional<GameCheck> game_;  // what the game's states may carry
    bool open_ = false;
    Mode mode_ = Mode::load;
    int page_ = 1;
    int selected_ = 0;
    std::string message_;
    std::vector<Slot> slots_;
    std::optional<int> confirm_;  // the slot whose overwrite is asked
    bool confirm_yes_ = true;     // the answer highlighted
};

}  // namespace host
