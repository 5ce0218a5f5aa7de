/*
 * Turns the text of an input script into a list of commands, then plays the list against a running
 * machine. Parsing checks each line in full, so a bad word or number stops the script before its
 * first command runs. Playing goes one step per idle point: step calls step_once, which sends keys
 * straight to the machine and hands the mouse, shots, saved states and screens to the ScriptHost.
 * Between steps the position in the list, a release still owed, the buttons held and the picture
 * an until compares with carry the state. A last helper judges from the mouse pointer which kind
 * of wait the program is in.
 */
#include "host/input_script.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/bounded_read.h"
#include "pc98/machine.h"
#include "comforts/ui_input.h"
#include "pc98/mouse_driver.h"

namespace host {

// Named keys are looked up first, then single capital letters. The match is by exact case, so
// "esc" and "a" are unknown.
int key_code_by_name(const std::string& n) {
    using namespace pc98::key;
    static const struct { const char* name; int code; } table[] = {
        {"ESC", kEsc}, {"LEFT", kLeft}, {"DOWN", kDown}, {"UP", kUp}, {"RIGHT", kRight},
        {"RETURN", kReturn}, {"SPACE", kSpace}, {"STOP", kStop}, {"KP2", kKp2}, {"KP4", kKp4},
        {"KP6", kKp6}, {"KP8", kKp8}};
    for (auto& e : table)
        if (n == e.name) return e.code;
    // Letters by their place on the PC-98 keyboard.
    static const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    // The code of the first key in each row; the codes run on without gaps along a row. "D" is in
    // row 1 at index 2, so it gives 0x1D + 2 = 0x1F.
    static const int base[] = {0x10, 0x1D, 0x29};
    if (n.size() == 1)
        for (int r = 0; r < 3; ++r)
            for (int i = 0; rows[r][i]; ++i)
                if (n[0] == rows[r][i]) return base[r] + i;
    // parse relies on -1 here: for press and release it then tries the name as a mouse button.
    return -1;
}

namespace {
// A plain file name ending in .png: no folder, no way out of the screenshot folder.
bool plain_png_name(const std::string& n) {
    // Five bytes is one character and ".png". Refusing a leading dot rules out ".." and hidden
    // files, and both kinds of slash are refused whatever the platform.
    if (n.size() < 5 || n.size() > 255 || n[0] == '.' || n.find_first_of("/\\") != std::string::npos)
        return false;
    for (unsigned char c : n)
        if (c < 0x20 || c == 0x7F) return false;
    std::string ext = n.substr(n.size() - 4);
    // The cast matters: std::tolower is undefined for a negative char, which a byte of a UTF-8
    // name can be.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// The values are the bits of ScriptCommand::buttons; 0 means the name is no button.
int button_by_name(const std::string& n) {
    if (n == "LBUTTON") return 1;
    if (n == "RBUTTON") return 2;
    return 0;
}

// Reads a whole decimal number within lo to hi, with an optional minus but no plus. out is written
// only on success, so a refused word leaves the command's default in place.
bool to_int(const std::string& s, int lo, int hi, int& out) {
    // Nine characters, sign included, give at most 999999999, so the sum below cannot overflow
    // even a 32-bit long.
    if (s.empty() || s.size() > 9) return false;
    size_t i = 0;
    bool neg = s[0] == '-';
    if (neg) i = 1;
    // A lone "-" has no digits.
    if (i == s.size()) return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (neg) v = -v;
    if (v < lo || v > hi) return false;
    out = int(v);
    return true;
}
// screen slots|help|preferences|history|close|quick-save|quick-load, screen key NAME, screen click X Y,
// screen move X Y, screen wheel N, screen shot FILE.png.
template <class Fail>
void parse_screen(const std::vector<std::string>& w, ScriptCommand& c, const Fail& fail) {
    static const char* const usage =
        "expected 'screen slots|help|preferences|history|close|quick-save|quick-load', 'screen key NAME', "
        "'screen click X Y', 'screen move X Y', 'screen wheel N' or 'screen shot FILE.png'";
    // fail must throw, not return: the code after each check reads words that the check has just
    // shown to exist.
    if (w.size() < 2) fail(usage);
    c.what = w[1];
    static const char* const plain[] = {"slots", "help", "preferences", "history", "close", "quick-save", "quick-load"};
    if (std::find(std::begin(plain), std::end(plain), c.what) != std::end(plain)) {
        if (w.size() != 2) fail(usage);
        return;
    }
    if (c.what == "key") {
        if (w.size() != 3) fail(usage);
        static const struct { const char* name; ui::Key key; } keys[] = {
            {"UP", ui::Key::up}, {"DOWN", ui::Key::down}, {"LEFT", ui::Key::left}, {"RIGHT", ui::Key::right},
            {"RETURN", ui::Key::accept}, {"ESC", ui::Key::cancel}, {"PAGEUP", ui::Key::page_prev},
            {"PAGEDOWN", ui::Key::page_next}, {"TAB", ui::Key::tab}, {"S", ui::Key::save}, {"L", ui::Key::load},
            {"Y", ui::Key::yes}, {"N", ui::Key::no}};
        for (const auto& k : keys)
            if (w[2] == k.name) {
                c.code = int(k.key);
                return;
            }
        // A digit shares one key code and carries its value in buttons: "7" becomes Key::digit
        // with buttons 7. "0" is refused.
        if (w[2].size() == 1 && w[2][0] >= '1' && w[2][0] <= '9') {
            c.code = int(ui::Key::digit);
            c.buttons = w[2][0] - '0';
            return;
        }
        fail("unknown screen key '" + files::printable(w[2]) +
             "': UP DOWN LEFT RIGHT RETURN ESC PAGEUP PAGEDOWN TAB S L Y N or 1 to 9");
    }
    if (c.what == "click" || c.what == "move") {
        // The word count is tested first, so w[2] and w[3] are read only when they exist.
        if (w.size() != 4 || !to_int(w[2], 0, pc98::kWidth - 1, c.x) || !to_int(w[3], 0, pc98::kHeight - 1, c.y))
            fail("'screen " + c.what + "' takes a place on the screen, X from 0 to 639 and Y from 0 to 399");
        return;
    }
    if (c.what == "wheel") {
        if (w.size() != 3 || !to_int(w[2], -100, 100, c.x)) fail("'screen wheel' takes steps from -100 to 100 (up: more than 0)");
        return;
    }
    if (c.what == "shot") {
        if (w.size() != 3 || !plain_png_name(w[2]))
            fail("'screen shot' takes a plain file name ending in .png: screenshots are written only into the "
                 "screenshot folder");
        c.file = w[2];
        return;
    }
    fail(usage);
}

}  // namespace

InputScript InputScript::parse(const std::string& text, const std::string& name) {
    InputScript s;
    std::istringstream in(text);
    std::string raw;
    int lineno = 0;
    // Takes lineno by reference, so a message names the line being read at the time of the call.
    auto fail = [&](const std::string& msg) {
        throw ScriptError(name + ":" + std::to_string(lineno) + ": " + msg);
    };
    while (std::getline(in, raw)) {
        ++lineno;
        // Measured before the remark is cut off, so a long remark counts too.
        if (raw.size() > kMaxLineBytes)
            fail("a line of " + files::with_commas(raw.size()) + " bytes: a line holds at most " +
                 files::with_commas(kMaxLineBytes));
        // A # starts a remark anywhere, even inside a word: "shot a#b.png" is left as "shot a" and
        // then refused for its name.
        if (auto h = raw.find('#'); h != std::string::npos) raw.erase(h);
        std::istringstream ls(raw);
        std::vector<std::string> w;
        // Words are split at white space with no quoting, so a file name in a script cannot hold a
        // space.
        for (std::string t; ls >> t;) w.push_back(t);
        if (w.empty()) continue;
        ScriptCommand c;
        c.line = lineno;
        const std::string& op = w[0];
        // n counts the command word itself.
        auto want = [&](size_t n, const char* usage) {
            if (w.size() != n) fail(std::string("expected '") + usage + "'");
        };
        if (op == "key" || op == "press" || op == "release") {
            want(2, (op + " NAME").c_str());
            c.op = op == "key" ? ScriptCommand::Op::Key
                 : op == "press" ? ScriptCommand::Op::Press : ScriptCommand::Op::Release;
            c.code = key_code_by_name(w[1]);
            // Key names come first. For a button, code stays -1, which is how step_once tells the
            // two apart. The command key skips this, so "key LBUTTON" fails below as an unknown
            // key.
            if (c.code < 0 && op != "key") c.buttons = button_by_name(w[1]);
            if (c.code < 0 && c.buttons == 0) fail("unknown key name '" + files::printable(w[1]) + "'");
        } else if (op == "caps") {
            want(2, "caps on|off");
            if (w[1] != "on" && w[1] != "off") fail("expected 'caps on' or 'caps off'");
            c.op = ScriptCommand::Op::Caps;
            c.x = w[1] == "on";
            // A caps line before the first queued command is not queued: it only sets the state at
            // power-on, and the last such line wins. After any queued command it is played as a
            // key.
            if (s.cmds_.empty()) { s.initial_caps_ = c.x != 0; continue; }
        } else if (op == "move") {
            want(3, "move X Y");
            c.op = ScriptCommand::Op::Move;
            if (!to_int(w[1], -32768, 32767, c.x) || !to_int(w[2], -32768, 32767, c.y))
                fail("move takes two whole numbers");
        } else if (op == "click") {
            want(2, "click left|right|both");
            c.op = ScriptCommand::Op::Click;
            c.buttons = w[1] == "left" ? 1 : w[1] == "right" ? 2 : w[1] == "both" ? 3 : 0;
            if (!c.buttons) fail("expected 'click left', 'click right' or 'click both'");
        } else if (op == "frames") {
            want(2, "frames N");
            c.op = ScriptCommand::Op::Frames;
            if (!to_int(w[1], 0, 100000000, c.x)) fail("frames takes a count from 0 up");
        } else if (op == "shot") {
            want(2, "shot FILE");
            c.op = ScriptCommand::Op::Shot;
            c.file = w[1];
            if (!plain_png_name(c.file))
                fail("'" + files::printable(c.file) +
                     "' is not a plain file name ending in .png, such as title.png: screenshots are "
                     "written only into the screenshot folder");
        } else if (op == "until") {
            want(2, "until page|choice");
            if (w[1] != "page" && w[1] != "choice") fail("expected 'until page' or 'until choice'");
            c.op = ScriptCommand::Op::Until;
            // The Wait travels as an int in x, and step_once casts it back.
            c.x = int(w[1] == "page" ? Wait::page : Wait::choice);
        } else if (op == "save" || op == "load") {
            want(2, (op + " FILE").c_str());
            c.op = op == "save" ? ScriptCommand::Op::Save : ScriptCommand::Op::Load;
            c.file = w[1];
        } else if (op == "back" || op == "forward") {
            want(1, op.c_str());
            c.op = op == "back" ? ScriptCommand::Op::Back : ScriptCommand::Op::Forward;
        } else if (op == "advance") {
            // One word or three, never two. A plain advance leaves x at 0, which means now.
            if (w.size() != 1 && (w.size() != 3 || w[1] != "in")) fail("expected 'advance' or 'advance in FRAMES'");
            c.op = ScriptCommand::Op::Advance;
            if (w.size() == 3 && !to_int(w[2], 0, 100000000, c.x)) fail("advance in takes a count of frames from 0 up");
        } else if (op == "skip") {
            want(2, "skip on|all|off");
            if (w[1] != "on" && w[1] != "all" && w[1] != "off") fail("expected 'skip on', 'skip all' or 'skip off'");
            c.op = ScriptCommand::Op::Skip;
            c.x = w[1] == "off" ? 0 : w[1] == "on" ? 1 : 2;
        } else if (op == "reload") {
            want(2, "reload FILE");
            c.op = ScriptCommand::Op::Reload;
            c.file = w[1];
        } else if (op == "screen") {
            c.op = ScriptCommand::Op::Screen;
            parse_screen(w, c, fail);
        } else if (op == "power-off") {
            want(1, "power-off");
            c.op = ScriptCommand::Op::PowerOff;
        } else {
            fail("unknown command '" + files::printable(op) + "'");
        }
        s.cmds_.push_back(c);
    }
    return s;
}

InputScript InputScript::load(const std::string& path) {
    // Opened without blocking, a regular file only, and no larger than a script can sensibly be.
    std::string text, why;
    if (!files::read_bounded(path, kMaxScriptBytes, text, why)) {
        // Compares the reason with the exact wording read_bounded gives; any other wording falls
        // through to the general message below.
        if (why == "a folder, not a regular file") throw ScriptError(path + ": is a folder, not an input script");
        throw ScriptError(files::printable(path, 200) + ": cannot read the input script: " + why);
    }
    return parse(text, path);
}

// host_from_environment asks this to decide whether a headless run keeps read pages and automatic
// saves.
bool InputScript::uses_comforts() const {
    return std::any_of(cmds_.begin(), cmds_.end(), [](const ScriptCommand& c) {
        return c.op == ScriptCommand::Op::Advance || c.op == ScriptCommand::Op::Skip || c.op == ScriptCommand::Op::Screen;
    });
}

bool InputScript::uses_screens() const {
    return std::any_of(cmds_.begin(), cmds_.end(), [](const ScriptCommand& c) { return c.op == ScriptCommand::Op::Screen; });
}

// Tells the two waits apart by the pointer alone, so one of them holds at any moment. It cannot
// tell whether the program is waiting at all, and is meant to be asked at an idle point.
bool waits_for(const pc98::Machine& m, Wait w) {
    // A see-through pointer leaves every colour under it as it was.
    const pc98::MouseDriver& mouse = const_cast<pc98::Machine&>(m).mouse();
    bool blank = !mouse.pointer_visible();
    if (!blank) {
        // Both backgrounds are needed: pixels of colour 0 would not show on the black one, nor
        // pixels of colour 15 on the white one. They are refilled on each call because the pointer
        // is drawn into them.
        static std::vector<uint8_t> black, white;
        black.assign(pc98::kWidth * pc98::kHeight, 0);
        white.assign(pc98::kWidth * pc98::kHeight, 15);
        mouse.draw_pointer(black.data());
        mouse.draw_pointer(white.data());
        blank = std::all_of(black.begin(), black.end(), [](uint8_t v) { return v == 0; }) &&
                std::all_of(white.begin(), white.end(), [](uint8_t v) { return v == 15; });
    }
    // A blank pointer answers true for page and false for choice; a visible one the other way
    // round.
    return blank == (w == Wait::page);
}

bool InputScript::step(pc98::Machine& m, ScriptHost& h) {
    // The picture is taken after the command, not when the until first runs at the next idle
    // point. By then the program may have drawn its new page, and the until would wait for yet
    // another change. A pending release delays the picture until the key or button is up.
    bool more = step_once(m, h);
    // An until that comes next compares with the screen as the command before it left it.
    if (more && !pending_ && pos_ < cmds_.size() && cmds_[pos_].op == ScriptCommand::Op::Until &&
        until_from_.empty()) {
        until_from_.resize(pc98::kWidth * pc98::kHeight);
        m.render_indices(std::span<uint8_t, pc98::kWidth * pc98::kHeight>(until_from_.data(),
                                                                          until_from_.size()));
        until_idles_ = 0;
    }
    return more;
}

bool InputScript::step_once(pc98::Machine& m, ScriptHost& h) {
    using Op = ScriptCommand::Op;
    // until: idle points pass until the program waits for the reader, at a page end or a choice,
    // with something new on the screen since the command began (or at once, when no key or button
    // has reached the program since it came to that wait). The next command runs at once.
    if (!pending_ && pos_ < cmds_.size() && cmds_[pos_].op == Op::Until) {
        std::vector<uint8_t> now(pc98::kWidth * pc98::kHeight);
        m.render_indices(std::span<uint8_t, pc98::kWidth * pc98::kHeight>(now.data(), now.size()));
        // An empty until_from_ means no picture was taken: the until opens the script, follows
        // another until directly, or follows a load that did not return to step.
        if (until_from_.empty()) {
            until_from_ = std::move(now);
            until_idles_ = 0;
            return true;
        }
        // A changed screen is not needed while settled_ holds, but the right kind of wait always
        // is.
        if ((now == until_from_ && !settled_) || !waits_for(m, Wait(cmds_[pos_].x))) {
            if (++until_idles_ > kUntilIdles)
                throw pc98::HostAbort{3, "quen: input script line " +
                                             std::to_string(cmds_[pos_].line) + ": until " +
                                             (cmds_[pos_].x == int(Wait::page) ? "page" : "choice") +
                                             ": the program did not wait there in " +
                                             std::to_string(kUntilIdles) + " idle points"};
            return true;
        }
        // Clearing both makes a second until in a row wait for a new screen, instead of passing at
        // once at the same wait.
        until_from_.clear();
        settled_ = false;
        ++pos_;
        return step_once(m, h);
    }
    if (pending_) {
        // Copied out first, as the reset destroys the stored command.
        ScriptCommand c = *pending_;
        pending_.reset();
        // The break code is the make code with bit 7 set: 0x1D goes up as 0x9D.
        if (c.op == Op::Key) m.post_key(uint8_t(c.code | 0x80));
        else {
            // Only the clicked bits are cleared. With the right button held (2), a left click
            // reports 3 and then 2 again.
            held_buttons_ &= ~c.buttons;
            h.mouse_buttons(m, held_buttons_);
        }
        return true;
    }
    if (pos_ >= cmds_.size()) return false;
    // The position moves on before the command runs, because a load that succeeds does not return;
    // otherwise the same load would run again. settled_ is set ahead of the call for the same
    // reason.
    const ScriptCommand& c = cmds_[pos_++];
    if (c.op == Op::Key || c.op == Op::Press || c.op == Op::Release || c.op == Op::Click)
        settled_ = false;
    else if (c.op == Op::Load || c.op == Op::Back || c.op == Op::Forward || c.op == Op::Reload)
        settled_ = true;
    switch (c.op) {
    case Op::Key:
        m.post_key(uint8_t(c.code));
        // The release waits for the next step, so the program gets an idle point with the key
        // down. finished() stays false until it is sent.
        pending_ = c;
        break;
    case Op::Press:
    case Op::Release:
        if (c.code >= 0) m.post_key(uint8_t(c.op == Op::Press ? c.code : c.code | 0x80));
        else {
            held_buttons_ = c.op == Op::Press ? held_buttons_ | c.buttons : held_buttons_ & ~c.buttons;
            h.mouse_buttons(m, held_buttons_);
        }
        break;
    case Op::Caps:
        // Sent only when the state differs: the make code stands for on, the break code for off.
        if (c.x != (m.caps_locked() ? 1 : 0)) m.post_key(c.x ? pc98::key::kCaps : pc98::key::kCaps | 0x80);
        break;
    case Op::Move:
        h.mouse_to(m, c.x, c.y);
        break;
    case Op::Click:
        held_buttons_ |= c.buttons;
        h.mouse_buttons(m, held_buttons_);
        pending_ = c;
        break;
    case Op::Frames:
        h.run_frames(m, c.x);
        break;
    case Op::Shot:
        h.shot(m, c.file);
        break;
    case Op::Save:
        h.save_state(m, c.file);
        break;
    case Op::Load:
        h.load_state(m, c.file);
        break;
    case Op::Back:
    case Op::Forward:
        h.roll(m, c.op == Op::Back);
        break;
    case Op::Advance:
        h.comfort_advance(m, c.x);
        break;
    case Op::Skip:
        // off, on and all are stored as 0, 1 and 2, so all passes (true, true) and on passes
        // (true, false).
        h.comfort_skip(m, c.x != 0, c.x == 2);
        break;
    case Op::Reload:
        h.reload(m, c.file);
        break;
    case Op::Screen:
        h.screen_command(m, c);
        break;
    case Op::PowerOff:
        // Leaves step by exception, so commands after power-off are not reached in this run.
        throw pc98::PowerOff{};
    case Op::Until:  // handled above
        break;
    }
    return true;
}

}  // namespace host
