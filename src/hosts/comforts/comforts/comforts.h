// What the hosts add for today's players, outside the emulated program: the text history, skip
// and auto, text for screen readers and tools, and self-voicing. All of it is fed by the story
// tap (what the program puts on the page and asks) and gives the program nothing but ordinary key
// presses at its idle points, as a key of the input script would. A player who uses none of it
// gets exactly the program's own screens, timing and flags.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "comforts/read_pages.h"
#include "pc98/story_tap.h"
#include "pc98/types.h"

namespace pc98 {
class Machine;
}

namespace host {

class Speech;

// Shift-JIS text (full-width characters) in UTF-8; a character without a mapping becomes 〓.
std::string sjis_to_utf8(std::string_view sjis);
// UTF-8 in Shift-JIS, for the host's own lines in the player's font; unmappable characters
// become 〓.
std::string utf8_to_sjis(std::string_view utf8);

struct ComfortSettings {
    std::string text_out;                        // "" none, "-" standard output, else a file
    bool auto_on = false;                        // auto mode from the start
    pc98::Nanos auto_delay{3'000'000'000};       // how long a complete page stays before auto turns it
    bool speak = false;                          // self-voicing from the start
    bool skip_all = false;                       // skip unread pages too
    bool keep_read_pages = false;                // the read pages in the game's states folder
    std::string read_pages_file;                 // or in this file
    bool whole_scale = false;                    // the window: whole multiples only
    bool instant_text = false;                   // every page completed as it begins
    bool fullscreen = false;                     // the window: start in fullscreen
    std::string preferences_file;                // where the preferences screen keeps them ("": nowhere)
    bool auto_saves = false;                     // a state at each story's start in the game's states folder
};

// One entry of the history: a page's lines (Shift-JIS, as the window showed them, trailing
// full-width spaces dropped) or a question with its answers and the one taken.
struct HistoryEntry {
    enum class Kind { Page, Question } kind = Kind::Page;
    std::vector<std::string> lines;  // Page: the lines; Question: the answers
    int taken = -1;                  // Question: the answer taken, -1 while open or left
};

// The records a game declares (GAME.INF): flags whose earned value a load must not take away.
struct FlagRecord {
    int first = 0, last = 0;
    bool max = false;  // a count kept at its maximum; else bits kept by OR
};
// FLAG.DAT as the program writes it after a loaded state: each record flag keeps what the file
// on disk had earned (bits OR-ed, counts at their maximum); every other flag is the program's.
void merge_records(std::vector<uint8_t>& flags, std::span<const uint8_t> on_disk, std::span<const FlagRecord> records);

class Comforts final : public pc98::StoryTap {
public:
    // Opens the text-out file without waiting for a reader; throws pc98::HostAbort (status 2) when
    // it cannot be opened. A FIFO without a reader, a reader that goes away or a full disk turns
    // text-out off with one line on the error stream, and the game goes on.
    explicit Comforts(ComfortSettings s = {});
    ~Comforts() override;
    Comforts(const Comforts&) = delete;
    Comforts& operator=(const Comforts&) = delete;

    // The story tap.
    void text(uint8_t lead, uint8_t trail, int line, int column) override;
    void page_waiting() override;
    void page_turned() override;
    void page_cleared() override;
    void question(std::span<const std::string> answers) override;
    void answered(int index) override;
    void aside(bool open) override;
    void menu(Menu which, std::span<const std::string> entries) override;

    // At an idle point of the program, before the input script's step: Fed when a key press of
    // skip or auto went in (the script waits), Hold when the script must wait (an auto page not
    // yet due, the history open), None when the host goes on as usual.
    enum class Turn { None, Fed, Hold };
    Turn idle(pc98::Machine& m, pc98::Nanos now);
    // When auto turns the page waiting now, if it will.
    std::optional<pc98::Nanos> auto_due() const;

    // Called often by the host, also while the program draws: the held RETURN of a page being
    // completed, a click of the input script due at its time.
    void pump(pc98::Machine& m, pc98::Nanos now);
    // The player's click, RETURN or south button through the comforts: while a page is being
    // drawn it completes the page through the program's own fast path (RETURN held until the
    // page waits), and true is returned; otherwise false, and the host passes the input on.
    bool advance(pc98::Machine& m);
    // The input script's advance a number of frames from now.
    void advance_at(pc98::Nanos t) { advance_at_ = t; }
    std::optional<pc98::Nanos> advance_due() const { return advance_at_; }
    // Whether the program is drawing a page's text (a click would complete it).
    bool drawing() const { return state_ == State::Running && asides_ == 0 && !page_.empty(); }

    // A state is about to be loaded (a quick or slot load, back or forward a page) with the
    // history it had (from save_history; empty: none kept). From now on FLAG.DAT keeps its
    // records when the program writes it, and the page or question the program resumes at is
    // told again.
    void state_loaded(std::span<const uint8_t> history = {});
    // The load was refused after all: the history as it was before.
    void load_refused();
    std::vector<uint8_t> save_history() const;
    // The history in save_history's bytes; nullopt for bytes that do not fit together.
    static std::optional<std::deque<HistoryEntry>> history_of(std::span<const uint8_t> bytes);
    // A label for a saved state: the title menu's entry being played, as the menu names it.
    std::string label_of(uint64_t position) const;
    // The host's file_committing: the records of FLAG.DAT, kept after a load.
    void file_committing(pc98::Machine& m, const std::string& path, std::vector<uint8_t>& bytes);
    // The game's records (read from its GAME.INF the first time they are needed).
    const std::vector<FlagRecord>& records(const std::string& game_dir);

    // An author's reload has started the program again before the page the reader was at: from
    // now on each page is completed as it is drawn, each title menu or question met is answered
    // with the next of answers (an entry or answer, from 0), and it ends at the first page the
    // program waits at, or at a question with no answer left (or no mouse to give it). The page
    // waits it comes to do not count as read. Meanwhile idle() gives Fed: the host goes on at
    // once and its input script waits.
    void replay(std::vector<int> answers);
    bool replaying() const { return replay_.has_value(); }
    // Called when a replay has ended (a host shows the page then).
    std::function<void()> replay_ended;

    // Host keys.
    void hold_skip(bool held) { skip_ = held; }
    bool skipping() const { return skip_; }
    void set_skip_all(bool all) { settings_.skip_all = all; }
    bool whole_scale() const { return settings_.whole_scale; }
    void set_whole_scale(bool whole) { settings_.whole_scale = whole; }
    bool skip_all() const { return settings_.skip_all; }
    // Text as written, or every page at once (as a held button draws it).
    void set_instant_text(bool on) { settings_.instant_text = on; }
    bool instant_text() const { return settings_.instant_text; }
    const ComfortSettings& settings() const { return settings_; }
    void set_auto_delay(pc98::Nanos d) { settings_.auto_delay = d; }
    pc98::Nanos auto_delay() const { return settings_.auto_delay; }
    void set_auto(bool on);
    bool auto_on() const { return settings_.auto_on; }
    // Self-voicing on or off; false when it was asked for and speech-dispatcher is not there.
    bool set_speech(bool on);
    bool speaking() const { return speech_ != nullptr; }
    // The history is open over the screen: the program gets no input and no skip or auto.
    void set_history_open(bool open) { history_open_ = open; }
    bool history_open() const { return history_open_; }
    // One of the player's screens is open: the program gets no input and no skip or auto, but an
    // input script goes on (it drives the screen).
    void set_screen_open(bool open) { screen_open_ = open; }
    bool screen_open() const { return screen_open_; }
    // States loaded so far (quick, slot, back and forward, the input script's).
    uint64_t loads() const { return loads_; }

    // The pages and questions of this run, oldest first (at most kHistoryEntries).
    const std::deque<HistoryEntry>& history() const { return history_; }
    static constexpr size_t kHistoryEntries = 200;
    // Whether the program waits for the reader to turn a page (skip and auto may turn it).
    bool page_wait() const { return state_ == State::Page && asides_ == 0; }

private:
    enum class State { Running, Page, Question, Menu };
    struct Glyph {
        uint8_t lead, trail;
        int line, column;
    };
    void flush_page();
    void out_line(const std::string& utf8);
    void text_out_off(const std::string& why);
    void say(const std::string& utf8);
    void push(HistoryEntry e);
    void announce(const HistoryEntry& e);
    ReadPages& read_pages(pc98::Machine& m);

    ComfortSettings settings_;
    int out_ = -1;  // the text-out descriptor, -1 when off
    bool own_out_ = false;
    std::unique_ptr<Speech> speech_;
    std::vector<Glyph> page_;
    std::deque<HistoryEntry> history_;
    State state_ = State::Running;
    int asides_ = 0;
    bool skip_ = false;
    bool history_open_ = false;
    bool screen_open_ = false;
    uint64_t loads_ = 0;
    std::optional<pc98::Nanos> waiting_since_;  // when the page wait began (for auto)
    bool loaded_ = false, loaded_before_ = false;
    std::optional<std::vector<FlagRecord>> records_;
    bool feeding_ = false;                      // RETURN is down: its release goes in next
    bool completing_ = false;                   // RETURN held until the page drawn now waits
    bool restored_ = false;                     // a state was loaded: tell its wait again
    std::deque<HistoryEntry> before_load_;      // the history before a load, if it is refused
    std::optional<pc98::Nanos> advance_at_;     // the input script's advance, due then
    std::unique_ptr<ReadPages> read_;
    bool page_marked_ = false;                  // this page wait's visit counted
    bool page_was_read_ = false;                // and it had been read before
    std::vector<std::string> title_entries_;    // the title menu's entries (Shift-JIS, trimmed)
    struct Replay {
        std::deque<int> answers;
        bool pointed = false;  // the pointer is on the next answer: RETURN takes it
        int idles = 0;         // idle points while the program draws
    };
    static constexpr int kReplayIdles = 100000;
    std::optional<Replay> replay_;
    Turn replay_step(pc98::Machine& m);
};

}  // namespace host
