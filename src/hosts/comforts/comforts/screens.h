// The player's own screens over the machine's (the slot screen, help, preferences) and what
// goes with them: quick save and load, back and forward a page, the automatic save at each
// story's start, the notices, and the preferences kept from run to run. Every host shares it: it
// draws what this gives over the machine's frame and feeds it the player's input. While a screen
// is open the program gets no input; what it asks for that needs a state (a save, a load) is done
// at the program's next wait.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "comforts/help_screen.h"
#include "comforts/history_overlay.h"
#include "comforts/notice.h"
#include "comforts/preferences.h"
#include "comforts/preferences_screen.h"
#include "comforts/slot_screen.h"
#include "comforts/ui_input.h"
#include "pc98/types.h"

namespace pc98 {
class Machine;
}

namespace host {

class Comforts;
class Rollback;

// What only the host can do for the preferences.
class ScreenHost {
public:
    virtual ~ScreenHost() = default;
    virtual bool fullscreen() const { return false; }
    virtual void set_fullscreen(bool) {}
    virtual void set_whole_scale(bool) {}
};

class Screens {
public:
    // rollback may be null (no back and forward); the preferences file "" keeps them for the run.
    Screens(Comforts& comforts, Rollback* rollback);
    void set_host(ScreenHost* host) { host_ = host; }

    enum class Which { none, slots, help, preferences };
    Which open_screen() const;
    bool is_open() const { return open_screen() != Which::none; }
    void open(Which w, pc98::Machine& m);
    void close();
    // The player's input to the open screen.
    void input(const ui::Input& in, pc98::Machine& m, pc98::Nanos now);
    // The host's pointer on the screen (the screens draw their own while they are open).
    void pointer_at(int x, int y);

    // Done at the program's next wait where a state can be taken.
    enum class Ask { none, quick_save, quick_load, back, forward };
    void ask(Ask a) { ask_ = a; }

    // At each idle point of the program: what was asked, and the automatic save at the start of
    // a story. A load done here does not return.
    void idle(pc98::Machine& m, pc98::Nanos now);

    // Draws the open screen and the notice over frame; drawn_plain when the host shows the
    // machine's frame as it is.
    void draw(pc98::RgbFrame& frame, pc98::Nanos now);
    void drawn_plain() { notice_drawn_ = false; }
    // The picture changed (a screen opened, closed or changed): show the frame again.
    bool take_redraw();
    // A notice over the screen (shown, in the game's language), and on the error stream (log); an
    // open screen tells it in its own way instead.
    void tell(const std::string& log, const std::string& shown, pc98::Nanos now);
    const Notice& notice() const { return notice_; }
    // Whether the notice needs the frame drawn again, and when its picture changes next.
    bool notice_redraw(pc98::Nanos now);
    std::optional<pc98::Nanos> notice_due(pc98::Nanos now) const { return notice_.next_change(now); }
    void set_log(bool on) { log_ = on; }

    // The preferences as they are now, and a change of them (taken at once and kept).
    Preferences preferences(pc98::Machine& m) const;
    void apply(const Preferences& p, pc98::Machine& m);

    // The text history over the screen, in the palette shown when it opened (see history_overlay.h).
    void open_history(pc98::Machine& m);
    void close_history();
    void scroll_history(int rows);
    int history_back() const { return history_.back(); }

    SlotScreen& slots(pc98::Machine& m);
    const HelpScreen& help() const { return help_; }
    const PreferencesScreen& preferences_screen() const { return prefs_; }

private:
    void save_to(pc98::Machine& m, SlotScreen::Where w, pc98::Nanos now);
    void load_or_tell(pc98::Machine& m, SlotScreen::Where w, pc98::Nanos now);
    void auto_save(pc98::Machine& m);

    Comforts& comforts_;
    Rollback* rollback_;
    ScreenHost* host_ = nullptr;
    std::unique_ptr<SlotScreen> slots_;
    HelpScreen help_;
    HistoryOverlay history_;
    pc98::Palette history_palette_{};
    PreferencesScreen prefs_;
    Notice notice_;
    bool notice_drawn_ = false;
    bool redraw_ = false;
    bool log_ = true;
    Ask ask_ = Ask::none;
    std::optional<SlotScreen::Where> save_, load_;  // asked of the slot screen
    std::optional<std::pair<int, int>> pointer_;    // where the host's pointer was last seen
    uint64_t story_seen_ = 0;                       // the story the last automatic save was of
    uint64_t loads_seen_ = 0;
};

}  // namespace host
