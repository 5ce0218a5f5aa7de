// Saved states of the whole machine: every hardware block, the DOS memory and the drivers, with
// the program's own state after them. Times are kept relative to the moment of the save, so that
// a state goes on from the time of the machine it is loaded into.
#include <algorithm>
#include <cstdlib>

#include "pc98/graphics_driver.h"
#include "pc98/machine.h"
#include "pc98/mouse_driver.h"
#include "pc98/music_driver.h"

namespace pc98 {

namespace {
// StateWriter puts the low byte first, so the value lies in the state as 4Dh 41h 43h 48h, which
// reads MACH.
constexpr uint32_t kMachineTag = 0x4843414D;  // "MACH"
constexpr size_t kMaxName = 4096;
}  // namespace

// A handler is stored as its place in handlers_, counted from 1, with 0 for a vector without one:
// the third entry gives 3. A handler that is not in the list gives the list's size plus 1, which
// vector_by_id refuses while the list has that length. The numbers keep their meaning only if
// handlers_ has the same order when the state is loaded.
uint32_t Machine::vector_id(Vector v) const {
    if (!v.handler) return 0;
    auto it = std::find(handlers_.begin(), handlers_.end(), v.handler);
    return uint32_t(it - handlers_.begin()) + 1;
}

Vector Machine::vector_by_id(uint32_t id) const {
    // The comparison is > and not >=, because ids count from 1: with 5 handlers, 5 is the last one
    // and 6 is refused.
    if (id > handlers_.size()) throw StateError("an interrupt vector holds a handler this program never installed");
    return Vector{id ? handlers_[id - 1] : nullptr};
}

// The order and width of the fields here are the format. Nothing but the tag marks a place in it,
// so a change here needs the same change in load_machine.
void Machine::save_machine(StateWriter& w) const {
    // Room for the large parts at once, rather than growing the buffer through them.
    w.data().reserve(w.size() + sizeof vram_.pages + dos_mem_.size() + sizeof text_.pages + 4096);
    w.put(kMachineTag);
    for (const VramPlanes& page : vram_.pages)
        for (const PlaneBytes& plane : page) w.bytes(plane);
    w.fields(vram_.access_page, vram_.display_page);
    w.fields(grcg_.mode, grcg_.tile[0], grcg_.tile[1], grcg_.tile[2], grcg_.tile[3], grcg_.tile_index);
    // The frame's end is stored as the time left until it, and the activity mark as its distance
    // from activity_. With activity_ at 1000 and the mark at 990, 10 is stored; a machine whose
    // activity_ is 5000 then sets its mark to 4990.
    w.fields(gdc_.display_on, gdc_.frames, gdc_.next_frame_end.ns - now_.ns, gdc_.status_reads,
             uint64_t(activity_ - gdc_.activity_at_status), gdc_.last_retrace, gdc_.status_polling);
    for (const PaletteEntry& e : display_.palette) w.fields(e.r.v, e.g.v, e.b.v);
    w.fields(display_.mode2, display_.analog_mode);
    // The queue's length varies, so its count goes first. The codes are stored signed, since
    // load_machine accepts -1 as well as 0 to FFh.
    w.put(uint32_t(kbd_.rx.size()));
    for (int c : kbd_.rx) w.put(int16_t(c));
    w.fields(kbd_.data, kbd_.error_now, kbd_.caps_locked);
    w.fields(pic_.irq1_in_service, pic_.in_interrupt);
    w.put(iflag_);
    for (const Vector& v : vectors_) w.put(vector_id(v));
    w.fields(uint64_t(activity_ - activity_at_poll_), idle_points_);
    dos_mem_.save(w);
    w.block({reinterpret_cast<const uint8_t*>(last_opened_.name.data()), last_opened_.name.size()});
    w.fields(last_opened_.size, last_opened_.serial);
    for (const TextScreen::Page& p : text_.pages) {
        for (uint16_t c : p.cells) w.put(c);
        w.fields(p.cursor_x, p.cursor_y, p.cursor_shown, p.attribute);
    }
    w.fields(text_.shown_page, text_.window_top, text_.window_bottom, text_.window_left, text_.window_right,
             text_.cursor_display, text_.cursor_blink, text_.cursor_address);
    mouse_->save(w);
    gdrv_->save(w);
    music_->save(w);
}

// Fields are overwritten as they are read, so the present state is saved first and put back when a
// StateError comes midway. On success r stands just after the machine's part, where restore and
// reload let the program read on.
void Machine::load_machine(StateReader& r, bool keep_music) {
    StateWriter backup;
    save_machine(backup);
    try {
        // Checked before the first assignment, so a foreign state is refused with the machine
        // still unchanged.
        if (r.get<uint32_t>() != kMachineTag) throw StateError("the machine's part is missing");
        for (VramPlanes& page : vram_.pages)
            for (PlaneBytes& plane : page) r.bytes(plane);
        vram_.access_page = r.get_in(0, 1, "the access page");
        vram_.display_page = r.get_in(0, 1, "the display page");
        r.fields(grcg_.mode, grcg_.tile[0], grcg_.tile[1], grcg_.tile[2], grcg_.tile[3]);
        grcg_.tile_index = r.get_in(0, 3, "the GRCG's tile register");
        r.get(gdc_.display_on);
        r.get(gdc_.frames);
        gdc_.next_frame_end = Nanos{now_.ns + r.get_in<int64_t>(0, kFrameNs, "the time to the frame's end")};
        r.get(gdc_.status_reads);
        gdc_.activity_at_status = activity_ - r.get<uint64_t>();
        r.fields(gdc_.last_retrace, gdc_.status_polling);
        for (PaletteEntry& e : display_.palette) {
            e.r.v = r.get_in<uint8_t>(0, 15, "a palette level");
            e.g.v = r.get_in<uint8_t>(0, 15, "a palette level");
            e.b.v = r.get_in<uint8_t>(0, 15, "a palette level");
        }
        r.fields(display_.mode2, display_.analog_mode);
        // The count is checked before the queue is cleared and filled, so a damaged one cannot
        // grow it past kQueue.
        uint32_t queued = r.get_in<uint32_t>(0, KeyboardIf::kQueue, "the keyboard's queue");
        kbd_.rx.clear();
        for (uint32_t i = 0; i < queued; ++i) kbd_.rx.push_back(r.get_in<int16_t>(-1, 0xFF, "a key code"));
        kbd_.data = r.get_in(0, 0xFF, "the keyboard's data");
        r.fields(kbd_.error_now, kbd_.caps_locked);
        r.fields(pic_.irq1_in_service, pic_.in_interrupt);
        r.get(iflag_);
        for (Vector& v : vectors_) {
            v = vector_by_id(r.get<uint32_t>());
        }
        activity_at_poll_ = activity_ - r.get<uint64_t>();
        r.get(idle_points_);
        dos_mem_.load(r);
        // The span points into the reader's bytes; assign copies them into the name.
        std::span<const uint8_t> name = r.block(kMaxName);
        last_opened_.name.assign(name.begin(), name.end());
        r.fields(last_opened_.size, last_opened_.serial);
        for (TextScreen::Page& p : text_.pages) {
            for (uint16_t& c : p.cells) r.get(c);
            p.cursor_x = r.get_in(0, TextScreen::kCols - 1, "the text cursor's column");
            p.cursor_y = r.get_in(0, TextScreen::kRows - 1, "the text cursor's row");
            r.fields(p.cursor_shown, p.attribute);
        }
        text_.shown_page = r.get_in(0, 1, "the text page");
        // The window's edges count from 1, unlike the cursor's position above, which counts from
        // 0.
        text_.window_top = r.get_in(1, TextScreen::kRows, "the text window");
        text_.window_bottom = r.get_in(1, TextScreen::kRows, "the text window");
        text_.window_left = r.get_in(1, TextScreen::kCols, "the text window");
        text_.window_right = r.get_in(1, TextScreen::kCols, "the text window");
        r.fields(text_.cursor_display, text_.cursor_blink, text_.cursor_address);
        mouse_->load(r);
        gdrv_->load(r);
        music_->load(r, keep_music);
    } catch (const StateError&) {
        // The backup goes through this same function. Its relative times come out as they were,
        // because now_ and activity_ are not assigned here.
        StateReader b(backup.data());
        load_machine(b, keep_music);
        throw;
    }
    // The palette and VRAM were written directly, without set_displayed_palette, so the redraw has
    // to be asked for here.
    display_.dirty = true;
}

// Returns an empty vector and a reason in why when no state can be taken now; on success why is
// empty. The machine's part comes first and the program's after it, the order in which restore
// reads them.
std::vector<uint8_t> Machine::capture(std::string& why) {
    why.clear();
    if (!program_) why = "no program is running";
    else why = program_->not_savable();
    if (why.empty() && std::any_of(dos_writes_.begin(), dos_writes_.end(), [](const auto& f) { return f != nullptr; }))
        why = "a file is being written";
    if (!why.empty()) return {};
    StateWriter w;
    save_machine(w);
    program_->save(w);
    // data() gives a reference to the writer's buffer, so without the move the whole state would
    // be copied.
    return std::move(w.data());
}

// Returns to the caller only by an exception. The check for a program comes first, so that refusal
// changes nothing.
void Machine::restore(std::span<const uint8_t> state) {
    if (!program_) throw StateError("no program is running");
    StateWriter backup;
    save_machine(backup);
    StateReader r(state);
    // Outside the try, because load_machine undoes its own failure. The backup above serves the
    // later case, where the machine's part is already replaced and the program's part turns out to
    // be unreadable.
    load_machine(r);
    try {
        program_->load(r);
    } catch (const StateError&) {
        StateReader b(backup.data());
        load_machine(b);
        throw;
    }
    program_->resume();
    std::abort();  // resume never returns
}

// Works like restore, but the program takes its part through load_restarted, and keep_music goes
// to the load and to the undoing load alike.
void Machine::reload(std::span<const uint8_t> state, const Restart& restart,
                     const std::function<void(Machine&)>& before_resume) {
    if (!program_) throw StateError("no program is running");
    StateWriter backup;
    save_machine(backup);
    StateReader r(state);
    load_machine(r, restart.keep_music);
    try {
        program_->load_restarted(r, restart);
    } catch (const StateError&) {
        StateReader b(backup.data());
        load_machine(b, restart.keep_music);
        throw;
    }
    // The caller's last chance to act on the loaded machine, since control does not come back from
    // resume. An empty function is skipped.
    if (before_resume) before_resume(*this);
    // load_machine has set this already; setting it again asks for a redraw whatever the callback
    // did to the flag.
    display_.dirty = true;
    program_->resume();
    std::abort();  // resume never returns
}

}  // namespace pc98
