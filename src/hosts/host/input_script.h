// The input script: one command a line, run one command at each idle point of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc98/host.h"
#include "pc98/types.h"

namespace pc98 {
class Machine;
}

namespace host {

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ScriptCommand {
    enum class Op { Key, Press, Release, Caps, Move, Click, Frames, Shot, PowerOff, Until, Save, Load, Back, Forward,
                    Advance, Skip, Reload, Screen };
    Op op{};
    int code = -1;         // PC-98 make code for keys; -1 for a mouse button
    int buttons = 0;       // bit 0 left, bit 1 right (Press/Release of a button, Click)
    int x = 0, y = 0;      // Move; Caps uses x (1 on, 0 off); Frames uses x; Until x (a Wait);
                           // Advance x (frames from now); Skip x (0 off, 1 read pages, 2 all)
    std::string file;      // Shot, Save, Load, Reload; Screen: the shot's file
    std::string what;      // Screen: slots, help, preferences, history, close, key, click, move, wheel, shot,
                           // quick-save, quick-load (key: code is a ui::Key, buttons its digit)
    int line = 0;
};

// What the program waits for at an idle point, as the screen shows it: the reader at a page end
// (the pointer hidden or see-through, as a story keeps it) or a choice (a pointer shape shown: a
// question, the title menu or the game menu).
enum class Wait { page, choice };
bool waits_for(const pc98::Machine& m, Wait w);

// What the script runner needs of its host.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual void run_frames(pc98::Machine& m, int n) = 0;   // let n retraces pass
    virtual void shot(pc98::Machine& m, const std::string& file) = 0;
    virtual void mouse_to(pc98::Machine& m, int x, int y) = 0;
    virtual void mouse_buttons(pc98::Machine& m, int bits) = 0;
    // A saved state of the machine, to a file or from one (a load that succeeds does not return).
    virtual void save_state(pc98::Machine& m, const std::string& file) = 0;
    virtual void load_state(pc98::Machine& m, const std::string& file) = 0;
    // Back a page wait, or forward again, through the host's rollback (nothing when there is none).
    virtual void roll(pc98::Machine& m, bool back) = 0;
    // The player's own inputs through the comforts, as the window takes them: a click (completing
    // a page being drawn) now or frames from now; the skip key held (all: unread pages too) or
    // let go.
    virtual void comfort_advance(pc98::Machine&, int /*frames*/) {}
    virtual void comfort_skip(pc98::Machine&, bool /*on*/, bool /*all*/) {}
    // A watched game's messages of a build (comforts/reload.h), read from a file; a host that
    // does not watch its game refuses them (pc98::HostAbort, status 2).
    virtual void reload(pc98::Machine&, const std::string& file) {
        throw pc98::HostAbort{2, "quen: reload " + file + ": the game is not watched (quen-game play --watch)"};
    }
    // The player's own screens (screens.h), as the window's keys and mouse would drive them.
    virtual void screen_command(pc98::Machine&, const ScriptCommand&) {}
};

class InputScript {
public:
    // Limits of a script file: a larger file or a longer line is refused with a message.
    static constexpr size_t kMaxScriptBytes = 4 << 20;
    static constexpr size_t kMaxLineBytes = 4096;

    // Parses the whole script; a bad line throws ScriptError naming the file and line.
    static InputScript parse(const std::string& text, const std::string& name);
    static InputScript load(const std::string& path);

    // CAPS lock state set by caps commands before any other command: the state at power-on.
    std::optional<bool> initial_caps() const { return initial_caps_; }
    // Runs one step at an idle point. Returns false when the script has ended.
    bool step(pc98::Machine& m, ScriptHost& h);
    bool finished() const { return pos_ >= cmds_.size() && !pending_; }
    static constexpr int64_t kUntilIdles = 10000;  // an until that waits longer fails
    const std::vector<ScriptCommand>& commands() const { return cmds_; }
    // Whether the script plays through the comforts (advance, skip, the screens), as a player in
    // the window.
    bool uses_comforts() const;
    // Whether it drives the player's screens (then the preferences file is read and kept).
    bool uses_screens() const;

private:
    bool step_once(pc98::Machine& m, ScriptHost& h);
    std::vector<ScriptCommand> cmds_;
    size_t pos_ = 0;
    std::optional<ScriptCommand> pending_;  // the break or button-up of the last key or click
    std::optional<bool> initial_caps_;
    int held_buttons_ = 0;
    std::vector<uint8_t> until_from_;  // the screen when the current until began
    // No key or button has reached the program since the script began, or since a load or a
    // step back or forward put it at a wait: an until finds the program already waiting there.
    bool settled_ = true;
    int64_t until_idles_ = 0;
};

// PC-98 make code of a key name of the script (ESC, RETURN, A-Z, ...), or -1.
int key_code_by_name(const std::string& name);

}  // namespace host
