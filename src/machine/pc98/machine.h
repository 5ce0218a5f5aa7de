// The emulated PC-98: the hardware blocks, BIOS, DOS and resident drivers that the player uses,
// gathered in one object that the host owns. Each block lives in the file named after it:
//   grcg.h        graphics VRAM (pages, ports A4h, A6h) and the GRCG (ports 7Ch, 7Eh)
//   gdc.h         the GDC status port A0h, retrace timing, the frame clock, BIOS 40h-42h
//   keyboard_if.h the keyboard interface, an 8251 (ports 41h, 43h), and BIOS 04h
//   pic.h         the interrupt controller (port 00h) and the delivery of IRQ 1 through vector 09h
//   dos_memory.h  conventional memory, DOS memory blocks (21h 48h, 49h) and vectors (25h, 35h)
//   render.h      the displayed palette, port 6Ah and the rendering of a frame
//   text_screen.h the text screen; font_rom.h the BIOS font service (18h 14h)
// and the drivers in mouse_driver.h (33h), graphics_driver.h (50h) and music_driver.h (60h).
// machine.cpp routes the processor's port and memory accesses to them and keeps the time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc98/dos_memory.h"
#include "pc98/gdc.h"
#include "pc98/grcg.h"
#include "pc98/host.h"
#include "pc98/keyboard_if.h"
#include "pc98/pic.h"
#include "pc98/render.h"
#include "pc98/state_io.h"
#include "pc98/text_screen.h"
#include "pc98/types.h"

namespace pc98 {

class MouseDriver;
class GraphicsDriver;
class MusicDriver;

// Where the program carries on after an author's reload (Machine::reload): a state of one of its
// waits put back, with the story it reads rebuilt, its page drawn again from the start.
struct Restart {
    enum class At : uint8_t {
        wait,   // at the state's own wait, as a load does
        page,   // a page end's state: at the start of the page after it, script offset `item`
        title,  // a title menu's state: the title menu drawn again from its start
    } at = At::wait;
    uint16_t item = 0;
    // The script of the state's story replaced by these files (none when adv is empty), and the
    // story's number from then on (-1: as it was).
    std::vector<uint8_t> adv, idx;
    int story = -1;
    // The music as it plays now goes on (its driver's state is not taken from the state).
    bool keep_music = false;
    // Colours of pictures that changed: where the program keeps one of the old palettes as the
    // last picture's, it keeps the new one (48 levels each, red, green and blue of colours 0-15).
    std::vector<std::pair<std::array<uint8_t, 48>, std::array<uint8_t, 48>>> palettes;
};

// The program the machine runs, as a saved state sees it: whether it stands at a wait where it can
// be saved, its own state, and how it carries on from a restored one.
class Program {
public:
    virtual ~Program() = default;
    // Empty when the program waits where a state can be taken; otherwise why not, in words.
    virtual std::string not_savable() const = 0;
    // Where the program stands, in a few words, for a list of saved states.
    virtual std::string label() const = 0;
    // Where the program runs now, for a message: its story file and script offset.
    virtual std::string running_at() const { return label(); }
    // Which wait the program stands at, as a number that differs from one wait to the next
    // (another page, another choice): a host keeps one state for each.
    virtual uint64_t position() const = 0;
    virtual void save(StateWriter&) const = 0;
    // Reads the program's state; throws StateError for a damaged one (the machine then puts back
    // what was there before).
    virtual void load(StateReader&) = 0;
    // After a load: leaves the wait under way (by an exception through the host's idle call) and
    // carries on at the restored one. Does not return.
    [[noreturn]] virtual void resume() = 0;
    // An author's reload: reads the program's state as load does, then applies r (a new script,
    // the place to carry on at); throws StateError, with the program as it was, when r does not fit
    // the state.
    virtual void load_restarted(StateReader& in, const Restart& r) {
        if (r.at != Restart::At::wait || !r.adv.empty()) throw StateError("this program cannot be reloaded");
        load(in);
    }
};

// An interrupt vector. The emulated programs are C++ functions; a null handler stands for the
// BIOS's own routine that the vector held at power-on.
struct Vector {
    void (*handler)() = nullptr;
    bool operator==(const Vector&) const = default;
};

struct FarPtr {
    uint16_t seg = 0;
    uint16_t off = 0;
    uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
    bool operator==(const FarPtr&) const = default;
};

// Plane segments of the graphics VRAM, in colour-bit order.
inline constexpr uint16_t kPlaneSeg[4] = {0xA800, 0xB000, 0xB800, 0xE000};

// Where the resident programs keep their data in conventional memory.
inline constexpr uint16_t kGraphicsWorkSeg = 0x0600;  // graphics driver work area (256 bytes)
inline constexpr uint16_t kMusicBufferSeg = 0x0700;   // music driver data buffer (16 KiB)
inline constexpr uint16_t kDosArenaSeg = 0x1000;      // first paragraph DOS hands out
inline constexpr uint16_t kDosArenaEnd = 0xA000;      // end of conventional memory (640 KiB)

struct MachineConfig {
    bool mouse = true;            // a mouse answers the driver's reset
    bool music = true;            // start the music driver (it may still fail to come up)
    bool caps_locked = false;     // CAPS lock state at power-on
    uint16_t dos_free_paragraphs = kDosArenaEnd - kDosArenaSeg;
    std::string soundfont;        // empty: the default General MIDI SoundFont
    std::string game_dir;         // the folder DOS opens files in; empty: the current directory
    double music_gain_db = 0;     // the player's own adjustment of the music's level
    // false: the synthesizer's raw output at unit gain, clipped at full scale (for measurements)
    bool music_output_stage = true;
    // Where files are created instead, and read from first when they are there (the flag file of
    // a game folder that takes none); empty: the game folder itself.
    std::string save_dir;
    // The synthesizer reads a preset's samples from the SoundFont when a piece first uses it,
    // instead of all of them at the start: megabytes less for a player. FluidSynth then ends a
    // few samples marginally differently, so renderings that are compared (headless) keep false.
    bool music_samples_on_demand = false;
};

// A file being written through DOS: its bytes are held until the handle is closed, which commits
// them whole (a temporary file beside it takes the name, or the file is written in place where
// its folder takes no new file).
struct DosWriteFile {
    int fd = -1;
    std::string path;             // the file that the close replaces
    std::string temp;             // the temporary file, empty when written in place
    std::vector<uint8_t> bytes;
    int folder_lock = -1;         // the folder, locked so that writers of it take turns
    DosWriteFile() = default;
    DosWriteFile(const DosWriteFile&) = delete;
    DosWriteFile& operator=(const DosWriteFile&) = delete;
    ~DosWriteFile();              // never closed: the temporary file goes, the old file stays
};

class Machine {
public:
    explicit Machine(Host& host, MachineConfig cfg = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Host& host() { return host_; }
    const MachineConfig& config() const { return cfg_; }

    // ---- Processor: I/O ports, memory, the interrupt flag --------------------------------------
    void out(uint16_t port, uint8_t value);
    uint8_t in(uint16_t port);
    // Byte and word stores at segment:offset. Plane segments go through the GRCG; a word is two
    // byte stores, low byte at the lower address.
    void store8(uint16_t seg, uint16_t off, uint8_t value);
    void store16(uint16_t seg, uint16_t off, uint16_t value);
    uint8_t load8(uint16_t seg, uint16_t off);
    uint16_t load16(uint16_t seg, uint16_t off);
    void cli();
    void sti();
    uint16_t pushf() const;    // flags with IF (bit 9)
    void popf(uint16_t flags);
    bool interrupts_enabled() const { return iflag_; }
    // A stretch of processor work with no I/O (one script item, say): gives time and the host their
    // chance, so that no loop of the program can run without the machine noticing.
    void step();
    // A host pointer to len bytes of conventional memory at p, or nullptr if they do not fit.
    uint8_t* conventional(FarPtr p, size_t len);

    // ---- BIOS, interrupt 18h --------------------------------------------------------------------
    uint8_t bios_key_group(uint8_t group);                   // 04h: AH for the group in AL
    void bios_font_read(uint16_t code, uint8_t* buffer34);    // 14h
    void bios_graphics_start();                               // 40h
    void bios_graphics_stop();                                // 41h
    void bios_graphics_mode(uint8_t ch);                      // 42h
    TextScreen& text() { return text_; }                      // 0Eh, 10h-13h and text VRAM

    // ---- DOS, interrupt 21h ---------------------------------------------------------------------
    Vector dos_get_vector(uint8_t n) const;                   // 35h
    void dos_set_vector(uint8_t n, Vector v);                 // 25h
    std::optional<uint16_t> dos_alloc(uint16_t paragraphs);   // 48h: segment, or refused
    bool dos_free(uint16_t seg);                              // 49h
    uint32_t dos_block_bytes(uint16_t seg) const;             // size of the block at seg, 0 if none
    // Opens a file of the game folder by its DOS name, whatever the case of the name on disk.
    // Mode "rb". nullptr when it cannot be opened.
    FILE* dos_fopen(const char* name, const char* mode);
    // The last file opened for reading: its DOS name, its size, and a count of such opens (so that
    // a driver can tell whether what its buffer holds was just read). For messages only.
    struct OpenedFile {
        std::string name;
        uint64_t size = 0;
        uint64_t serial = 0;
    };
    const OpenedFile& last_opened() const { return last_opened_; }
    // The host path of a DOS name in the game folder (the existing file whatever its case,
    // else the name as given).
    std::string dos_path(const char* name) const;
    static constexpr int kDosStdout = 1;
    // 3Ch: creates a file of the game folder for writing (an existing one must be writable).
    // The handle, or -1 when it cannot be made.
    int dos_create(const char* name);
    // 40h: writes to a handle. To kDosStdout the text (UTF-8) reaches the terminal in the
    // character set of the user's locale.
    bool dos_write(int handle, const void* data, size_t n);
    // 3Eh: closes a handle from dos_create, committing what was written: afterwards the file holds
    // either all of it or, on failure (false), its old content.
    bool dos_close(int handle);

    // ---- Resident drivers -----------------------------------------------------------------------
    MouseDriver& mouse() { return *mouse_; }                  // interrupt 33h
    GraphicsDriver& graphics_driver() { return *gdrv_; }      // interrupt 50h
    MusicDriver& music() { return *music_; }                  // interrupt 60h

    // ---- Host side: input ----------------------------------------------------------------------
    void post_key(uint8_t code);      // a make or break code reaches the keyboard interface
    void post_receive_error();        // the next keyboard interrupt reports a receive error
    bool caps_locked() const { return kbd_.caps_locked; }
    // The idle point: called by every poll of the player's input. When nothing has happened since
    // the previous poll, the program is waiting for the player and the host gets its turn.
    void input_poll_point();
    // The end of an idle point: what follows the host's turn (a state loaded at an idle point
    // goes on from here).
    void finish_poll_point();
    uint64_t idle_points() const { return idle_points_; }
    // Work done since the last idle point, for a host that stops a program that never waits for
    // the player: steps of program work (script items) and files opened for reading. Not part of
    // a saved state.
    struct WorkSinceIdle {
        uint64_t steps = 0, opens = 0;
    };
    WorkSinceIdle work_since_idle() const { return {steps_ - idle_steps_, opens_ - idle_opens_}; }

    // ---- Host side: display ---------------------------------------------------------------------
    void render(RgbFrame& out);                   // the displayed screen, pointer included
    void render(IndexedFrame& out) const;         // the same, as colour indices and palette
    void render_indices(std::span<uint8_t, kWidth * kHeight> out) const;  // no pointer
    bool graphics_on() const { return gdc_.display_on; }
    int display_page() const { return vram_.display_page; }
    int access_page() const { return vram_.access_page; }
    uint8_t grcg_mode() const { return grcg_.mode; }
    const Palette& displayed_palette() const { return display_.palette; }
    void set_displayed_palette(const Palette& p);
    // Raw VRAM for tests and drivers: page 0/1, plane 0-3 (blue, red, green, intensity).
    uint8_t* plane(int page, int plane) { return vram_.pages[size_t(page)][size_t(plane)].data(); }
    const uint8_t* plane(int page, int plane) const { return vram_.pages[size_t(page)][size_t(plane)].data(); }
    int pixel(int page, int x, int y) const;  // colour index
    void mark_display_dirty() { display_.dirty = true; }
    // The picture changed since the last frame was presented: the next frame end presents it.
    bool frame_pending() const { return display_.dirty && gdc_.display_on; }

    // ---- Saved states -------------------------------------------------------------------------
    // The program whose state goes with the machine's (the player attaches itself at start-up).
    void set_program(Program* p) { program_ = p; }
    Program* program() const { return program_; }
    // The whole state of the machine and its program at an idle point. Empty, with why set, when
    // it cannot be taken now.
    std::vector<uint8_t> capture(std::string& why);
    // Puts a captured state back. A damaged state throws StateError and leaves the machine and the
    // program as they were; a good one ends in Program::resume, which does not return.
    [[noreturn]] void restore(std::span<const uint8_t> state);
    // An author's reload of a game whose sources changed: puts a captured state back as restore
    // does (keeping the music as it plays now, with r.keep_music), lets the program apply r, then
    // calls before_resume (which may change the machine: pictures drawn again) and resumes the
    // program. A state or restart that does not fit throws StateError, leaving everything as it was.
    [[noreturn]] void reload(std::span<const uint8_t> state, const Restart& r,
                             const std::function<void(Machine&)>& before_resume);
    // The machine's part alone (tests and the program's own checks). With keep_music, the music
    // driver's part is read and checked but the music goes on as it plays.
    void save_machine(StateWriter& w) const;
    void load_machine(StateReader& r, bool keep_music = false);
    // A vector's handler as a saved state names it (0: the BIOS's own), and back; an unknown
    // name throws StateError.
    uint32_t vector_id(Vector v) const;
    Vector vector_by_id(uint32_t id) const;

    // ---- Time ---------------------------------------------------------------------------------
    Nanos now() const { return now_; }
    Frames frame_count() const { return Frames{gdc_.frames}; }
    bool in_retrace(Nanos t) const;
    Nanos next_retrace_edge(Nanos t) const;   // the next change of the retrace bit after t
    uint64_t status_reads() const { return gdc_.status_reads; }  // reads of the GDC status port
    // Brings the machine up to the host's time: frames end (and are presented), host input is
    // taken in, pending interrupts are delivered.
    void sync();

private:
    void note_activity() { ++activity_; }
    void deliver_interrupts();                         // pic.cpp
    uint8_t gdc_status();                              // gdc.cpp
    void keyboard_bios_handler();                      // keyboard_if.cpp
    void dos_console_write(const char* text, size_t n);  // dos_console.cpp

    Host& host_;
    MachineConfig cfg_;

    // Graphics VRAM first: where its planes lie in the object changes how fast a frame renders
    // (the renderer reads four planes 32 KiB apart), and first measured fastest.
    Vram vram_;

    // Processor: the interrupt flag, the vector table, and a count of everything the program does
    // that the idle and polling detection compare.
    bool iflag_ = true;
    std::array<Vector, 256> vectors_{};
    // Every handler the program has installed, in order: a saved state names a vector's handler
    // by its place here, since the code's addresses differ from one run to the next.
    std::vector<void (*)()> handlers_;
    uint64_t activity_ = 0;
    uint64_t activity_at_poll_ = ~uint64_t(0);
    uint64_t idle_points_ = 0;
    uint64_t steps_ = 0, opens_ = 0, idle_steps_ = 0, idle_opens_ = 0;  // work_since_idle
    Nanos now_{};

    // The other hardware blocks.
    Grcg grcg_;
    Gdc gdc_;
    Display display_;
    KeyboardIf kbd_;
    Pic pic_;
    DosMemory dos_mem_;
    // DOS file handles open for writing (handle 5 is the first), and whether the in-place
    // fallback has been announced.
    std::vector<std::unique_ptr<DosWriteFile>> dos_writes_;
    bool dos_said_in_place_ = false;
    OpenedFile last_opened_;

    TextScreen text_;
    std::unique_ptr<MouseDriver> mouse_;
    std::unique_ptr<GraphicsDriver> gdrv_;
    std::unique_ptr<MusicDriver> music_;
    // The frame sync renders for the host, kept: the window keeps a reference to the last one.
    std::unique_ptr<IndexedFrame> presented_;
    Program* program_ = nullptr;
};

}  // namespace pc98
