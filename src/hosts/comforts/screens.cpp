/*
 * Manages what is laid over the game's picture: the slot, help and preferences screens, the text
 * history, short notices and the mouse arrow. Input goes to the one open screen, and its answer is
 * either acted on at once or, for saves and loads, noted as a request. The idle step carries out
 * those requests while the program waits, because a state can be taken only there. Whatever
 * changes the look sets a redraw flag that the caller takes and clears, and drawing then paints
 * the layers from back to front.
 */
#include "comforts/screens.h"

#include <cstdio>
#include <filesystem>
#ifndef __EMSCRIPTEN__
#include <malloc.h>
#endif

#include "comforts/comforts.h"
#include "comforts/state_file.h"
#include "comforts/state_slots.h"
#include "pc98/machine.h"
#include "pc98/music_driver.h"

namespace host {

namespace {

// Without a program there is nothing to save; otherwise an empty not_savable() is the go-ahead.
bool savable(pc98::Machine& m) { return m.program() && m.program()->not_savable().empty(); }

// The title menu's entry played and the story loaded, of a wait's position; 0 at the title menu.
uint64_t story_of(uint64_t position) {
    // Bits 40 to 55 hold the entry, and the result adds the eight bits below them: 0x20500000010
    // has entry 2 and gives 0x205. The low 32 bits are dropped, so moving on within a story does
    // not change the value.
    const uint64_t entry = position >> 40 & 0xFFFF;
    return entry == 0 ? 0 : position >> 32 & 0xFFFFFF;
}

}  // namespace

Screens::Screens(Comforts& comforts, Rollback* rollback) : comforts_(comforts), rollback_(rollback) {}

// Made at first use, because the game's folder is known only from the machine. Until then slots_
// is null, which is why the other methods test it.
SlotScreen& Screens::slots(pc98::Machine& m) {
    if (!slots_) slots_ = std::make_unique<SlotScreen>(m.config().game_dir);
    return *slots_;
}

Screens::Which Screens::open_screen() const {
    if (slots_ && slots_->is_open()) return Which::slots;
    if (help_.is_open()) return Which::help;
    if (prefs_.is_open()) return Which::preferences;
    return Which::none;
}

void Screens::open(Which w, pc98::Machine& m) {
    if (w == Which::none) return close();
    // The others are closed one by one rather than through close(), so comforts_ is not told in
    // between that no screen is open.
    if (slots_) slots_->close();
    help_.close();
    prefs_.close();
    switch (w) {
    case Which::slots: {
        // At the title menu the player most likely wants a load; in a story, a save.
        const bool title = !m.program() || story_of(m.program()->position()) == 0;
        slots(m).open(title ? SlotScreen::Mode::load : SlotScreen::Mode::save);
        break;
    }
    case Which::help: help_.open(); break;
    case Which::preferences:
        // The values shown are read afresh from the machine, comforts_ and the host at each
        // opening.
        prefs_.set_music_present(m.music().present());
        prefs_.open(preferences(m));
        break;
    case Which::none: break;
    }
    comforts_.set_screen_open(true);
    redraw_ = true;
}

// A save or load already asked for stays pending; only the display goes away.
void Screens::close() {
    if (slots_) slots_->close();
    help_.close();
    prefs_.close();
    comforts_.set_screen_open(false);
    redraw_ = true;
}

void Screens::pointer_at(int x, int y) {
    // An event that repeats the same place causes no redraw. The place is remembered with no
    // screen open too, so the arrow is right when one opens.
    if (pointer_ && pointer_->first == x && pointer_->second == y) return;
    pointer_ = {x, y};
    if (is_open()) redraw_ = true;
}

void Screens::input(const ui::Input& in, pc98::Machine& m, pc98::Nanos) {
    if (in.kind == ui::Input::Kind::move || in.kind == ui::Input::Kind::click) pointer_at(in.x, in.y);
    redraw_ = true;
    switch (open_screen()) {
    case Which::slots: {
        // slots_ is not null here, since open_screen() names the slot screen only when it exists.
        const SlotScreen::Action a = slots_->input(in);
        if (a.kind == SlotScreen::Action::Kind::close) close();
        else if (a.kind == SlotScreen::Action::Kind::save) {
            // Only noted here, for idle to carry out. There is room for one request, so a second
            // choice made before then replaces the first.
            save_ = a.slot;
            // A state is taken only where the program waits for the reader.
            if (!savable(m)) slots_->set_message(SlotScreen::name(a.slot) + "に、次のページの終わりでセーブします");
        }
        else if (a.kind == SlotScreen::Action::Kind::load) load_ = a.slot;
        return;
    }
    case Which::help:
        switch (help_.input(in).kind) {
        case HelpScreen::Action::Kind::close: close(); break;
        case HelpScreen::Action::Kind::preferences: open(Which::preferences, m); break;
        case HelpScreen::Action::Kind::slots: open(Which::slots, m); break;
        case HelpScreen::Action::Kind::none: break;
        }
        return;
    case Which::preferences:
        switch (prefs_.input(in).kind) {
        // Each change takes effect, and is written to the file, at once; there is no separate step
        // to confirm it.
        case PreferencesScreen::Action::Kind::changed: apply(prefs_.preferences(), m); break;
        case PreferencesScreen::Action::Kind::close: close(); break;
        case PreferencesScreen::Action::Kind::none: break;
        }
        return;
    case Which::none: return;
    }
}

// Gathers the values from where they are in force, so no second copy has to be kept in step. The
// delay is turned from nanoseconds into seconds: 2500000000 becomes 2.5.
Preferences Screens::preferences(pc98::Machine& m) const {
    Preferences p;
    p.instant_text = comforts_.instant_text();
    p.auto_delay_s = double(comforts_.auto_delay().ns) / 1e9;
    p.music_gain_db = m.music().player_gain_db();
    p.skip_all = comforts_.skip_all();
    p.fullscreen = host_ && host_->fullscreen();
    p.whole_scale = comforts_.whole_scale();
    return p;
}

void Screens::apply(const Preferences& p, pc98::Machine& m) {
    // Taken before anything is set, so that the gain, full screen and scale setters run only on a
    // real change.
    const Preferences was = preferences(m);
    comforts_.set_instant_text(p.instant_text);
    comforts_.set_auto_delay(pc98::Nanos{int64_t(p.auto_delay_s * 1e9)});
    if (p.music_gain_db != was.music_gain_db) m.music().set_player_gain_db(p.music_gain_db);
    comforts_.set_skip_all(p.skip_all);
    if (host_ && p.fullscreen != was.fullscreen) host_->set_fullscreen(p.fullscreen);
    if (p.whole_scale != was.whole_scale) {
        comforts_.set_whole_scale(p.whole_scale);
        if (host_) host_->set_whole_scale(p.whole_scale);
    }
    redraw_ = true;
    const std::string& file = comforts_.settings().preferences_file;
    // An empty file name means the preferences last for this run only.
    if (file.empty()) return;
    std::string why;
    // Read back instead of writing p, so the file holds what actually took effect, for example
    // when the host did not change to full screen.
    Preferences kept = preferences(m);
    if (!save_preferences(file, kept, why) && log_)
        std::fprintf(stderr, "quen: the preferences cannot be kept in %s: %s\n", file.c_str(), why.c_str());
}

// Takes two wordings: one for stderr, written only when logging is on, and one for the reader.
void Screens::tell(const std::string& log, const std::string& shown, pc98::Nanos now) {
    if (log_) std::fprintf(stderr, "quen: %s\n", log.c_str());
    // An open screen says it itself (the slot screen in its info line).
    if (is_open()) return;
    notice_.show(shown, now);
    redraw_ = true;
}

void Screens::open_history(pc98::Machine& m) {
    // Fixed at opening and used for every drawing of the history until it is next opened.
    history_palette_ = m.displayed_palette();
    history_.open();
    comforts_.set_history_open(true);
    redraw_ = true;
}

void Screens::close_history() {
    comforts_.set_history_open(false);
    redraw_ = true;
}

void Screens::scroll_history(int rows) {
    history_.scroll(rows, comforts_.history());
    redraw_ = true;
}

// Reading clears the flag, so one change is reported once and a second caller would miss it.
bool Screens::take_redraw() {
    const bool r = redraw_;
    redraw_ = false;
    return r;
}

// Stays true for one more draw after the notice has run out; without that its last picture would
// remain on the display.
bool Screens::notice_redraw(pc98::Nanos now) { return notice_.visible(now) || notice_drawn_; }

// The order is the stacking: history at the back, then the screens, the notice, and the arrow on
// top. A notice is held back while a screen is open.
void Screens::draw(pc98::RgbFrame& f, pc98::Nanos now) {
    if (comforts_.history_open()) history_.draw(f, comforts_.history(), history_palette_);
    if (slots_) slots_->draw(f);
    help_.draw(f);
    prefs_.draw(f);
    notice_drawn_ = !is_open() && notice_.visible(now);
    if (notice_drawn_) notice_.draw(f, now);
    if (is_open() && pointer_) ui::pointer(f, pointer_->first, pointer_->second);
}

// The outcome goes both to the slot screen's info line and to tell, which shows a notice only if
// no screen is open. The place {0, 0} is the quick save and has its own wording.
void Screens::save_to(pc98::Machine& m, SlotScreen::Where w, pc98::Nanos now) {
    SlotScreen& s = slots(m);
    std::string why;
    const bool quick = w == SlotScreen::Where{0, 0};
    const std::string path = s.path(w, why);
    if (!path.empty() && save_state_file(m, path, why, &comforts_)) {
        // Reads the page again so that the new picture and date appear.
        if (s.is_open()) s.refresh();
        s.set_message(SlotScreen::name(w) + "にセーブしました");
        if (quick) tell("quick save done", "クイックセーブしました", now);
        else tell("saved in " + s.file_name(w), SlotScreen::name(w) + "にセーブしました", now);
    } else {
        s.set_message("セーブできません：" + why);
        tell("save: " + (path.empty() ? s.file_name(w) : path) + ": " + why, "セーブできません：" + why, now);
    }
}

// A bad path or an empty slot is reported with the screen left open. Past those tests the screens
// are closed and the load is tried; if it comes back it was refused, and the screen that was open
// is put back.
void Screens::load_or_tell(pc98::Machine& m, SlotScreen::Where w, pc98::Nanos now) {
    SlotScreen& s = slots(m);
    const bool quick = w == SlotScreen::Where{0, 0};
    std::string why;
    const std::string path = s.path(w, why);
    if (path.empty()) {
        s.set_message(SlotScreen::name(w) + "は読めません：" + SlotScreen::reason(why));
        tell("load: " + s.file_name(w) + ": " + why, "ロードできません：" + SlotScreen::reason(why), now);
        return;
    }
    std::error_code exists_ec;
    // Looks at the link itself, not at its target, so a link that leads nowhere is not called
    // empty but goes on to the loader, which gives the reason.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, exists_ec))) {
        s.set_message(SlotScreen::name(w) + "は空きです");
        tell("load: " + s.file_name(w) + " is empty", SlotScreen::name(w) + "は空きです", now);
        return;
    }
    const Which was = open_screen();
    // Closed before tell, which shows no notice while a screen is open.
    close();
    // Told before: a load that succeeds does not return.
    tell(quick ? "quick load" : "loaded " + s.file_name(w),
         quick ? "クイックロードしました" : SlotScreen::name(w) + "をロードしました", now);
    load_state_file(m, path, why, &comforts_);
    if (was != Which::none) open(was, m);
    // Set after the reopening, because opening the slot screen clears its message.
    s.set_message(SlotScreen::name(w) + "は読めません：" + SlotScreen::reason(why));
    tell("load: " + path + ": refused: " + why, "ロードできません：" + SlotScreen::reason(why), now);
}

void Screens::auto_save(pc98::Machine& m) {
    // The newest is auto1: the others move one along, the oldest goes.
    SlotScreen& s = slots(m);
    std::error_code ec;
    std::string why;
    // Checked before any file is moved, so that a missing folder leaves the older saves as they
    // are.
    const std::string newest = s.path({0, 1}, why);
    if (newest.empty()) {
        if (log_) std::fprintf(stderr, "quen: automatic save: %s\n", why.c_str());
        return;
    }
    // Runs from the oldest down: auto2 moves to auto3 before auto1 moves to auto2. The other way
    // round, each move would overwrite the save to be moved next.
    for (int i = SlotScreen::kAutoSaves - 1; i >= 1; --i) {
        const std::string from = s.path({0, i}, why), to = s.path({0, i + 1}, why);
        if (std::filesystem::exists(std::filesystem::symlink_status(from, ec))) std::filesystem::rename(from, to, ec);
    }
    // A failure is only logged; the reader did not ask for this save and is not told.
    if (!save_state_file(m, newest, why, &comforts_) && log_)
        std::fprintf(stderr, "quen: automatic save: %s\n", why.c_str());
    if (s.is_open()) s.refresh();
#ifndef __EMSCRIPTEN__
    // The state's megabytes of working memory go back, not to be kept by a player who waits.
    malloc_trim(0);
#endif
}

void Screens::idle(pc98::Machine& m, pc98::Nanos now) {
    // A load can come at any wait; the rest needs one where a state can be taken.
    if (load_) {
        const SlotScreen::Where w = *load_;
        // Cleared before the call, since a load that succeeds does not come back to clear it.
        load_.reset();
        load_or_tell(m, w, now);
    }
    if (ask_ == Ask::quick_load) {
        ask_ = Ask::none;
        load_or_tell(m, {0, 0}, now);
    }
    // Leaves save_ and ask_ as they are, so they are carried out at a later wait that allows it.
    if (!savable(m)) return;
    // A story begun since the last wait: the automatic save of its start. A load that brought
    // another story is no start.
    const uint64_t story = story_of(m.program()->position());
    // The count differs if a load happened since the last wait that got this far. The new story
    // then came from a file and gets no automatic save.
    const bool loaded = comforts_.loads() != loads_seen_;
    loads_seen_ = comforts_.loads();
    if (story != story_seen_) {
        if (story != 0 && !loaded && comforts_.settings().auto_saves) auto_save(m);
        // Noted even when nothing was saved. Back at the title menu it becomes 0, so starting the
        // same story again counts as a new start.
        story_seen_ = story;
    }
    if (save_) {
        const SlotScreen::Where w = *save_;
        save_.reset();
        save_to(m, w, now);
    }
    // Taken and cleared first, so one request runs once. Without a rollback_, back and forward are
    // simply dropped.
    const Ask a = ask_;
    ask_ = Ask::none;
    switch (a) {
    case Ask::quick_save: save_to(m, {0, 0}, now); break;
    case Ask::back:
        if (rollback_) rollback_->back(m);
        break;
    case Ask::forward:
        if (rollback_) rollback_->forward(m);
        break;
    case Ask::quick_load: case Ask::none: break;
    }
}

}  // namespace host
