// What the hosts add for today's players, outside the emulated program: the text history, skip
// and auto, text for screen readers and tools, and self-voicing. All of it is fed by the story
// tap (what the program puts on the page and asks) and gives the program nothing but ordinary key
// presses at its idle points, through the input script's own path. A player who uses none of it
// gets exactly the program's own screens, timing and flags.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/input_script.h"
#include "pc98/story_tap.h"
#include "pc98/types.h"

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
};

// One entry of the history: a page's lines (Shift-JIS, as the window showed them, trailing
// full-width spaces dropped) or a question with its answers and the one taken.
struct HistoryEntry {
    enum class Kind { Page, Question } kind = Kind::Page;
    std::vector<std::string> lines;  // Page: the lines; Question: the answers
    int taken = -1;                  // Question: the answer taken, -1 while open or left
};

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

    // At an idle point of the program, before the input script's step: Fed when a key press of
    // skip or auto went in (the script waits), Hold when the script must wait (an auto page not
    // yet due, the history open), None when the host goes on as usual.
    enum class Turn { None, Fed, Hold };
    Turn idle(pc98::Machine& m, ScriptHost& h, pc98::Nanos now);
    // When auto turns the page waiting now, if it will.
    std::optional<pc98::Nanos> auto_due() const;

    // Host keys.
    void hold_skip(bool held) { skip_ = held; }
    bool skipping() const { return skip_; }
    void set_auto(bool on);
    bool auto_on() const { return settings_.auto_on; }
    // Self-voicing on or off; false when it was asked for and speech-dispatcher is not there.
    bool set_speech(bool on);
    bool speaking() const { return speech_ != nullptr; }
    // The history is open over the screen: the program gets no input and no skip or auto.
    void set_history_open(bool open) { history_open_ = open; }
    bool history_open() const { return history_open_; }

    // The pages and questions of this run, oldest first (at most kHistoryEntries).
    const std::deque<HistoryEntry>& history() const { return history_; }
    static constexpr size_t kHistoryEntries = 200;
    // Whether the program waits for the reader to turn a page (skip and auto may turn it).
    bool page_wait() const { return state_ == State::Page && asides_ == 0; }

private:
    enum class State { Running, Page, Question };
    struct Glyph {
        uint8_t lead, trail;
        int line, column;
    };
    void flush_page();
    void out_line(const std::string& utf8);
    void text_out_off(const std::string& why);
    void say(const std::string& utf8);
    void push(HistoryEntry e);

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
    std::optional<pc98::Nanos> waiting_since_;  // when the page wait began (for auto)
    std::unique_ptr<InputScript> feed_;         // the key press that turns the page
};

}  // namespace host
