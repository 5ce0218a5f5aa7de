// Bad input, answered: every way a story, picture, music or flag file can be wrong, and every host
// setting with a bad value, ends in the player's fatal message with its code (status 1) or in a
// clear message from the host (status 2), or is played through; never a crash, a hang or a
// FLAG.DAT that a failed run changed. Each row runs the real player, headless, in a folder of its
// own holding a copy of the demo game.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graphics/picture_fixture.h"

// The table leaves out the trailing fields that a row does not need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;

// What run_quen learned about one run. The defaults describe a run that never took place: status
// -1 with no signal and no hang, which is what comes back when the pipe cannot be made. No row
// expects -1, so such a run fails the status check.
struct Outcome {
    int status = -1;   // exit status; -1 when killed by a signal
    // The number of the signal that ended the program, or 0. A run stopped at the time limit
    // carries SIGKILL here as well, which is why the tests look at hung before they look at
    // signal.
    int signal = 0;
    bool hung = false;
    // Everything the program wrote to its error stream, byte for byte, so checks can look for
    // \r\n, raw escapes and the total length.
    std::string err;
    // In kilobytes, as Linux reports ru_maxrss. For a shell script it also covers the child
    // programs the script waited for, as the largest single one and not their sum.
    long peak_kb = 0;  // the largest resident size it reached
};

// Covers the whole run, not one wait for output. It also has to stay above the 30 seconds for
// which the FIFO reader in rows() may linger.
constexpr int kTimeLimitSeconds = 60;
// No bad input may make the player or a tool grow past this: the sound synthesizer with its
// SoundFont is the largest thing the player holds.
constexpr long kMemoryLimitKb = 400 * 1024;

// Runs a program (the player unless given) in cwd with the given environment on top of a
// headless one.
Outcome run_quen(const fs::path& cwd, const std::vector<std::pair<std::string, std::string>>& env,
                 const std::vector<std::string>& args, const char* binary = QUEN_BINARY) {
    // Only the error stream comes back through this pipe. The child gets /dev/null as standard
    // input and output, so nothing it prints there can mix with the messages under test, and
    // nothing can make it wait for a terminal.
    int err[2];
    if (pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // From here to execv the code runs in the child. The duplicate on descriptor 2 is made
        // before both pipe ends are closed. A read end left open here would be inherited by the
        // program, and writes would then not notice that the test had gone.
        dup2(err[1], 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close(err[0]);
        close(err[1]);
        // 126 here and 127 after a failed execv are statuses no row expects, so a missing folder
        // or program shows up as a status mismatch. _exit and not exit, because the child is a
        // copy of the test process and must not flush its buffers or run its exit handlers.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // Settings from the tester's own shell must not reach the run. Without a display name, for
        // example, the no_display row gets the same answer on a desktop as on a server.
        for (const char* v : {"QUEN_INPUT", "QUEN_SHOTS", "QUEN_MOUSE", "QUEN_MUSIC", "QUEN_SOUNDFONT",
                              "QUEN_AUDIO_OUT", "QUEN_TEXT_OUT", "QUEN_GAME", "DISPLAY", "WAYLAND_DISPLAY",
                              "SDL_VIDEODRIVER"})
            unsetenv(v);
        // Set before the row's own pairs are applied, so a row can override it. no_display gives
        // the value "<unset>", which removes the variable again and lets the player choose its
        // window host.
        setenv("QUEN_VIDEO", "headless", 1);
        for (const auto& [k, v] : env) {
            if (v == "<unset>") unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        // execv wants writable char pointers, so the arguments are copied and argv points into the
        // copies. The vector a must not grow or change after its pointers are taken. argv starts
        // with the program's path and ends with the null pointer execv needs.
        std::vector<std::string> a = args;
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(binary, argv.data());
        _exit(127);
    }
    // The parent has to drop its write end. While any write end is open, read never reports the
    // end of the stream, and every run would last until the time limit and count as hung.
    close(err[1]);
    Outcome o;
    // A fixed point on the steady clock. The time left is worked out again on each pass, so a
    // program that keeps dribbling output cannot push the limit back, and a change of the system's
    // clock does not matter.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    pollfd fd{err[0], POLLIN, 0};
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            o.hung = true;
            // Killing is enough here: the loop ends, and wait4 below still collects the process,
            // so no zombie is left behind.
            kill(pid, SIGKILL);
            break;
        }
        // 0 means the time ran out and -1 means an interrupted or failed call. Both go back to the
        // top, where the deadline decides. A closed pipe counts as an event, so the end of the
        // stream reaches the read below.
        if (poll(&fd, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(err[0], buf, sizeof buf);
        // Zero bytes means every holder of the write end has closed it, normally because the
        // program has ended. That includes child programs that inherited the error stream, so
        // output of theirs that comes late is still collected.
        if (n <= 0) break;
        o.err.append(buf, size_t(n));
    }
    close(err[0]);
    int st = 0;
    rusage use{};
    // wait4 and not waitpid, because it also hands back the resource use of just this child.
    // Counters for all children together would carry the peak of one row over into the next.
    wait4(pid, &st, 0, &use);
    o.peak_kb = use.ru_maxrss;
    // Just one of the two conditions holds for an ended process, so either status is set and
    // signal stays 0, or signal is set and status stays -1.
    if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
    return o;
}

// Gives nothing for a path that is missing, a folder, a FIFO or a device, and an empty string for
// an empty file. Because two empty optionals compare equal, a file that was missing before and
// after a run counts as unchanged. Links are followed.
std::optional<std::string> read_file(const fs::path& p) {
    std::error_code ec;
    // The type is checked before opening. Opening a FIFO without a writer would block the test
    // itself, and reading /dev/zero would never end; several rows put exactly these in place of
    // game files.
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole content, through a link if p is one. The parent folder must exist already,
// which is why helpers that write into new folders create them first.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Builds strings that may hold zero bytes and values above 0x7F, where a plain literal would end
// at the first zero. Taking int lets numbers and characters stand side by side, as in the PNG
// signature.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(char(uint8_t(v)));
    return s;
}

// Story 1 replaced by a script made here, with a label table of 1024 entries pointing at offset 0
// unless given.
void story1(const fs::path& d, const std::string& adv, std::string idx = std::string(2048, '\0')) {
    write_file(d / "STORY01.ADV", adv);
    write_file(d / "STORY01.IDX", idx);
}

// Pseudo-random bytes, the same on every run.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

// A FLAG.DAT whose bytes are recognisable.
std::string flag_pattern() {
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i) s[size_t(i)] = char(uint8_t(i * 37 + 11));
    return s;
}

// Decides whether the test copies the demo game into the row's folder. A binary row finds only
// FLAG.DAT there, plus input.txt when it has an input script, so its answer has to come before any
// game file is needed.
enum class Needs {
    binary,  // only the program and its host settings
    game,    // the program shell, the story engine and the demo game folder
};

// Whatever the row says, the run must end by itself, by an exit.
constexpr int kAnyEnd = -2;  // status 0, or 1 with one of the player's fatal messages

// One line of the table, filled by position. New fields belong at the end, or the values of
// existing rows shift into the wrong fields. The defaults of the trailing fields are the common
// case: flags untouched and no extra checks.
struct Row {
    // Used as the test's name and as part of its folder's name, so it has to be unique in the
    // table and made of letters, digits and underscores only, as GoogleTest requires.
    const char* name;
    Needs needs;
    // Runs after the copy is made and the flag pattern written, but before the state to compare
    // with is recorded. A row may thus replace FLAG.DAT here, and its replacement is what
    // flags_kept then protects. May be null.
    std::function<void(const fs::path& dir)> spoil;  // breaks something in the game folder copy
    // Applied over the cleaned environment of run_quen. The value "<unset>" removes a variable
    // instead of setting it, and only the first "{dir}" in a value is replaced.
    std::vector<std::pair<std::string, std::string>> env;  // "{dir}" stands for the folder
    // Written to input.txt in the run's folder and passed as QUEN_INPUT. Rows that test QUEN_INPUT
    // itself leave this empty and set the variable through env.
    std::string input;           // input script ("" for none)
    std::vector<std::string> args;
    // 1 goes with the player's own fatal messages, so the test also looks for their line ending. 3
    // is the end of a headless run whose story never waits for the player.
    int status;                  // expected exit status, or kAnyEnd
    // Searched for as a piece of the output, not compared with the whole, so a row can leave out
    // parts that vary, such as the folder. An empty string checks nothing.
    std::string message;         // expected on the error stream
    // False for the rows that play through to a save on purpose. These check the saved bytes in
    // after instead.
    bool flags_kept = true;      // FLAG.DAT exactly as before the run (or still missing)
    std::function<void(const fs::path& dir)> after;  // further checks
    std::string also;            // a second message expected on the error stream
    // Used to show that something was caught early or quoted: "CRITICAL" for complaints of the
    // synthesizer library, or a raw escape byte that should have been written out as \x1B.
    std::string not_said;        // never on the error stream
    size_t max_err_bytes = 0;    // the error stream is no longer than this (0: any length)
};

// Accepted ends for the kAnyEnd rows when the status is 1. Those that stop at an opening bracket
// are followed by a number that depends on the input, so only the fixed part is listed.
const char* kFatalMessages[] = {"Memory allocate error.(", "Flag file can not read open.(0)",
                                "Flag file can not write open.(0)", "Can not read story files.(",
                                "CG file draw error.(", "BGM file can not open.(", "Color code is bad.("};

// RETURN on the title menu picks scenario 1: flags loaded, story 1 played, flags saved.
const std::string kScenario1 = "key RETURN\nframes 30\n";
// Then, back at the title menu, the quit entry.
const std::string kScenario1ThenQuit = kScenario1 + "key UP\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey RETURN\n";
const std::string kEndOnly = bytes({0x22, 0x0C});

// The demo game as the build made it. Tests only read from here; each row spoils a copy.
fs::path game_dir() { return fs::path(QUEN_BUILD_DIR) / "game"; }

// The returned rows outlive this function, so every helper lambda below captures its values by
// copy; a capture by reference would dangle by the time a test runs. An ASSERT inside a helper
// only leaves that helper, though the failure is still recorded and keeps the folder.
std::vector<Row> rows() {
    // The title picture is loaded before any key is needed, so rows that spoil it need no input
    // script to reach the error.
    auto pic0 = [](std::string content) {
        return [content](const fs::path& d) { write_file(d / "PIC000.MI3", content); };
    };
    // Keeps a genuine beginning, so the file passes a check of its first bytes and fails only when
    // the rest is missing. The read can be dereferenced because the test has already made sure the
    // demo game has this picture.
    auto real_pic0_cut = [](const fs::path& d) {
        std::string p = *read_file(d / "PIC000.MI3");
        write_file(d / "PIC000.MI3", p.substr(0, p.size() / 2));
    };
    auto remove = [](const char* f) { return [f](const fs::path& d) { fs::remove(d / f); }; };
    auto story = [](std::string adv) { return [adv](const fs::path& d) { story1(d, adv); }; };
    // Puts a minimal story beside the flag file under test, so that a run loads the flags, passes
    // quickly through scenario 1 and saves them again.
    auto flags = [](std::string content) {
        return [content](const fs::path& d) {
            story1(d, kEndOnly);
            write_file(d / "FLAG.DAT", content);
        };
    };
    // Nothing ever opens the other end, so a player that simply opened the FIFO to read would
    // block and the row would end as hung. The old file goes first, because mkfifo fails on an
    // existing name; removing a missing one is no error.
    auto fifo = [](const char* f) {
        return [f](const fs::path& d) {
            fs::remove(d / f);
            ASSERT_EQ(mkfifo((d / f).c_str(), 0600), 0);
        };
    };
    // A link to /dev/zero gives an endless file without the rights that making a device node would
    // take. A reader that trusted it would run into the time or the memory limit.
    auto device = [](const char* f) {
        return [f](const fs::path& d) {
            fs::remove(d / f);
            fs::create_symlink("/dev/zero", d / f);
        };
    };
    // The first entry's two bytes mean 0xFFF0 or 0xF0FF depending on byte order. Either way the
    // target is past 61,000, while the script that jumps to it is 4 bytes long.
    std::string idx_far(2048, '\0');
    idx_far[0] = char(0xF0), idx_far[1] = char(0xFF);  // label 0 far beyond the script's end
    // resize_file extends the file with a hole, so on file systems that support holes a size of 3
    // GB takes almost no disk space. The size reported is real, though, and so is the time and
    // memory a full read would cost.
    auto sparse = [](const char* f, uintmax_t bytes) {
        return [f, bytes](const fs::path& d) {
            fs::create_directories((d / f).parent_path());
            write_file(d / f, "");
            fs::resize_file(d / f, bytes);
        };
    };
    // The folder of the demo's saved states under XDG_DATA_HOME={dir}/data (its GAME.INF names it).
    const std::string states = "data/quen/quen-demo/";
    // Keeps saved states inside the row's own folder. Without it the rows that save would write to
    // the home folder of whoever runs the tests.
    const std::pair<std::string, std::string> data_home{"XDG_DATA_HOME", "{dir}/data"};
    // Makes the states folder before the player runs, for rows that need something waiting in it.
    // The wrapped helper gets that folder as its argument, not the game's.
    auto in_states = [states](std::function<void(const fs::path&)> make) {
        return [states, make](const fs::path& d) {
            fs::create_directories(d / states);
            make(d / states);
        };
    };
    // The default content is what the rows use for a leftover state. The time is set after
    // writing, because writing would set it back to now. With 3600 seconds the file looks an hour
    // old, with 0 it looks just made.
    auto aged = [](const fs::path& p, int seconds, std::string content = "QUENSTAT\x01") {
        write_file(p, content);
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    };
    // A reader of the FIFO text.fifo that takes one byte and goes away. It is open before the
    // player starts, so that the player finds a reader.
    auto reader_that_leaves = [](const fs::path& d) {
        ASSERT_EQ(mkfifo((d / "text.fifo").c_str(), 0600), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // Two forks: the process in between exits at once and is collected by waitpid below, while
        // the reader itself is left to the system. The test therefore neither waits for the reader
        // nor keeps a zombie of it.
        pid_t first = fork();
        if (first == 0) {
            if (fork() != 0) _exit(0);  // the reader's parent goes at once: nobody waits for it
            // With O_NONBLOCK the open succeeds at once although no writer is there yet. A plain
            // open would block until the player came, and the ready byte would not be sent before
            // that.
            int fd = open((d / "text.fifo").c_str(), O_RDONLY | O_NONBLOCK);
            (void)!write(ready[1], "r", 1);
            pollfd p{fd, POLLIN, 0};
            char c;
            // Waits for the first text, takes one byte and exits, so later writes by the player
            // find no reader. The 30 seconds bound the wait, so the process goes away even when
            // the player never writes.
            if (poll(&p, 1, 30000) > 0) (void)!read(fd, &c, 1);
            _exit(0);
        }
        waitpid(first, nullptr, 0);
        char c;
        // Blocks until the reader reports that it has the FIFO open. Starting the player earlier
        // would turn this into the case of a FIFO without a reader, which has a row and a message
        // of its own.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
    };
    // For stories that change to one another. Each gets a label table of zeros, and the number is
    // padded to two digits: 6 becomes STORY06.ADV and STORY06.IDX.
    auto stories = [](std::vector<std::pair<int, std::string>> s) {
        return [s](const fs::path& d) {
            for (const auto& [n, adv] : s) {
                char name[16];
                std::snprintf(name, sizeof name, "STORY%02d", n);
                write_file(d / (std::string(name) + ".ADV"), adv);
                write_file(d / (std::string(name) + ".IDX"), std::string(2048, '\0'));
            }
        };
    };
    // Starts with the sequence that clears a terminal, then 100,000 digits. Rows using it check
    // both that the escape is shown as text and that the quotation is cut: the whole error output
    // must stay within 400 bytes.
    const std::string escape_then_100_kb = "\x1b[2J" + std::string(100000, '9');

    // The order of the rows does not matter: each runs in its own folder and shares nothing with
    // the others. Rows without a message but with status 0 test that the game plays through.
    return {
        // ---- host settings ----
        {"video_unknown", Needs::binary, nullptr, {{"QUEN_VIDEO", "vga"}}, "", {}, 2,
         "quen: QUEN_VIDEO must be 'headless' or 'sdl', not 'vga'"},
        // The window host with no display to open a window on.
        {"no_display", Needs::binary, nullptr, {{"QUEN_VIDEO", "<unset>"}}, "", {}, 2,
         "quen: cannot open a window: no display found\nquen: to run without a window, set QUEN_VIDEO=headless"},
        {"input_missing", Needs::binary, nullptr, {{"QUEN_INPUT", "{dir}/none.txt"}}, "", {}, 2,
         "cannot read the input script"},
        {"input_is_a_folder", Needs::binary, nullptr, {{"QUEN_INPUT", "{dir}"}}, "", {}, 2,
         "is a folder, not an input script"},
        {"input_unknown_command", Needs::binary, nullptr, {}, "jump 3\n", {}, 2,
         "quen: input script: input.txt:1: unknown command 'jump'"},
        {"input_bad_key", Needs::binary, nullptr, {}, "key F13\n", {}, 2, "quen: input script: input.txt:1:"},
        {"input_bad_number", Needs::binary, nullptr, {}, "frames many\n", {}, 2, "quen: input script: input.txt:1:"},
        // Inputs that are no files, or too large, are refused at once, never waited on or read.
        {"input_a_fifo", Needs::binary, fifo("in.fifo"), {{"QUEN_INPUT", "{dir}/in.fifo"}}, "", {}, 2,
         "/in.fifo: cannot read the input script: a FIFO, not a regular file"},
        {"input_a_device", Needs::binary, nullptr, {{"QUEN_INPUT", "/dev/zero"}}, "", {}, 2,
         "quen: input script: /dev/zero: cannot read the input script: a character device, not a regular file"},
        {"input_too_large", Needs::binary,
         [](const fs::path& d) {
             // Each line is a valid command of 9 bytes, so only the size can be refused. The loop
             // stops after 466,034 lines at 4,194,306 bytes, two over the limit of 4,194,304.
             std::string big;
             while (big.size() <= (4u << 20)) big += "frames 1\n";
             write_file(d / "big.txt", big);
         },
         {{"QUEN_INPUT", "{dir}/big.txt"}}, "", {}, 2, "/big.txt: cannot read the input script: larger than 4,194,304 bytes"},
        {"input_long_line", Needs::binary, nullptr, {}, "frames 1\n" + std::string(5000, '#') + "\n", {}, 2,
         "quen: input script: input.txt:2: a line of 5,000 bytes: a line holds at most 4,096"},
        {"input_name_escaped", Needs::binary, nullptr, {}, "\x1b]0;x\x07\xff\n", {}, 2,
         "quen: input script: input.txt:1: unknown command '\\x1B]0;x\\x07\\xFF'"},
        // Screenshots stay in their folder and never land on a game file.
        {"shot_with_a_path", Needs::binary, nullptr, {}, "shot ../../x.png\n", {}, 2,
         "quen: input script: input.txt:1: '../../x.png' is not a plain file name ending in .png, such as "
         "title.png: screenshots are written only into the screenshot folder"},
        {"shot_over_the_flags", Needs::binary, nullptr, {}, "shot FLAG.DAT\n", {}, 2,
         "quen: input script: input.txt:1: 'FLAG.DAT' is not a plain file name ending in .png"},
        {"shot_through_a_link", Needs::game,
         [](const fs::path& d) { fs::create_symlink("FLAG.DAT", d / "over.png"); }, {}, "shot over.png\n", {}, 2,
         "quen: screenshot: over.png: a link, not a file: not followed"},
        {"shots_is_a_file", Needs::binary, nullptr, {{"QUEN_SHOTS", "{dir}/FLAG.DAT"}}, "", {}, 2,
         "is not a directory"},
        {"shots_missing", Needs::binary, nullptr, {{"QUEN_SHOTS", "{dir}/no/such"}}, "", {}, 2,
         "is not a directory"},
        {"mouse_bad", Needs::binary, nullptr, {{"QUEN_MOUSE", "yes"}}, "", {}, 2,
         "quen: QUEN_MOUSE must be 'none' or unset, not 'yes'"},
        {"music_bad", Needs::binary, nullptr, {{"QUEN_MUSIC", "off"}}, "", {}, 2,
         "quen: QUEN_MUSIC must be 'none' or unset, not 'off'"},
        {"audio_out_unwritable", Needs::binary, nullptr, {{"QUEN_AUDIO_OUT", "{dir}/no/such/music.wav"}}, "", {},
         2, "quen: QUEN_AUDIO_OUT: '"},
        {"audio_out_is_a_folder", Needs::binary, nullptr, {{"QUEN_AUDIO_OUT", "{dir}"}}, "", {}, 2,
         "cannot be written"},
        // A SoundFont that cannot be loaded leaves the player silent, with a word why.
        {"soundfont_missing", Needs::game, nullptr, {{"QUEN_SOUNDFONT", "{dir}/none.sf2"}}, kScenario1, {}, 0,
         "quen: no music: the SoundFont"},
        {"soundfont_not_a_soundfont", Needs::game, nullptr, {{"QUEN_SOUNDFONT", "{dir}/FLAG.DAT"}}, kScenario1,
         {}, 0, "quen: no music:"},
        {"soundfont_a_fifo", Needs::game, fifo("sf.fifo"), {{"QUEN_SOUNDFONT", "{dir}/sf.fifo"}}, kScenario1, {}, 0,
         "/sf.fifo' cannot be loaded: a FIFO, not a regular file"},
        {"soundfont_a_device", Needs::game, nullptr, {{"QUEN_SOUNDFONT", "/dev/zero"}}, kScenario1, {}, 0,
         "quen: no music: the SoundFont '/dev/zero' cannot be loaded: a character device, not a regular file"},
        // Cut short: checked here, so the synthesizer library's own complaints never come.
        {"soundfont_cut_short", Needs::game,
         [](const fs::path& d) {
             // Needs the default SoundFont on the machine that runs the tests. The first 100,000
             // bytes keep its header, whose stated size no longer fits the file; the expected
             // message names both figures.
             std::string sf = *read_file(QUEN_DEFAULT_SOUNDFONT);
             write_file(d / "cut.sf2", sf.substr(0, 100000));
         },
         {{"QUEN_SOUNDFONT", "{dir}/cut.sf2"}}, kScenario1, {}, 0, "/cut.sf2' cannot be loaded: cut short (100,000 of its ",
         true, nullptr, "", "CRITICAL"},
        // Values of settings are quoted with their escapes shown, and cut.
        {"music_gain_of_100_kb", Needs::binary, nullptr, {{"QUEN_MUSIC_GAIN", escape_then_100_kb}}, "", {}, 2,
         "quen: QUEN_MUSIC_GAIN must be a gain in decibels from -30 to +12, not '\\x1B[2J9999", true, nullptr, "",
         "\x1b", 400},
        {"game_of_100_kb", Needs::binary, nullptr, {{"QUEN_GAME", escape_then_100_kb}}, "", {}, 2,
         "quen: QUEN_GAME: '\\x1B[2J9999", true, nullptr, "", "\x1b", 400},
        // ---- text-out: whatever becomes of its reader, the game goes on ----
        {"text_out_a_fifo_without_reader", Needs::game, fifo("text.fifo"), {{"QUEN_TEXT_OUT", "{dir}/text.fifo"}},
         kScenario1, {}, 0, "/text.fifo' has no reader (a FIFO that nobody reads): text-out is off, the game goes on"},
        {"text_out_reader_leaves", Needs::game, reader_that_leaves, {{"QUEN_TEXT_OUT", "{dir}/text.fifo"}},
         kScenario1 + "key RETURN\nframes 30\nkey RETURN\nframes 30\n", {}, 0,
         "/text.fifo' lost its reader: text-out is off, the game goes on\n"},
        {"text_out_full_disk", Needs::game, nullptr, {{"QUEN_TEXT_OUT", "/dev/full"}}, kScenario1, {}, 0,
         "quen: QUEN_TEXT_OUT: '/dev/full' cannot be written: No space left on device: text-out is off, the game "
         "goes on\n"},
        // ---- saved states: regular files only, never waited on, read only as far as a state goes ----
        {"state_a_fifo", Needs::game, fifo("s.fifo"), {}, "load ./s.fifo\n", {}, 2,
         "quen: load ./s.fifo: refused: cannot be read: a FIFO, not a regular file\n"},
        {"state_a_device", Needs::game, device("zero.state"), {}, "load ./zero.state\n", {}, 2,
         "quen: load ./zero.state: refused: cannot be read: a character device, not a regular file\n"},
        {"state_of_3_gb", Needs::game, sparse("big.state", 3ull << 30), {}, "load ./big.state\n", {}, 2,
         "quen: load ./big.state: refused: cannot be read: larger than 16,777,216 bytes\n"},
        {"slot_a_fifo", Needs::game,
         in_states([](const fs::path& s) { ASSERT_EQ(mkfifo((s / "slot1.state").c_str(), 0600), 0); }), {data_home},
         "load slot1.state\n", {}, 2, "quen: load slot1.state: refused: cannot be read: a FIFO, not a regular file\n"},
        {"slot_of_3_gb", Needs::game, sparse("data/quen/quen-demo/slot2.state", 3ull << 30), {data_home},
         "load slot2.state\n", {}, 2, "refused: cannot be read: larger than 16,777,216 bytes\n"},
        // The game's files are fingerprinted by the bytes the player can use: an unused huge or
        // unreadable picture costs nothing.
        {"unused_picture_of_3_gb", Needs::game, sparse("PIC200.MI3", 3ull << 30), {data_home},
         "key RETURN\nsave s\nload s\nkey RETURN\n", {}, 0, ""},
        {"unused_picture_a_fifo", Needs::game, fifo("PIC200.MI3"), {data_home}, "key RETURN\nsave s\nload s\n", {}, 0,
         ""},
        // No home: a refusal, never the current folder.
        {"states_without_a_home", Needs::game, nullptr, {{"HOME", "<unset>"}, {"XDG_DATA_HOME", "<unset>"}},
         "key RETURN\nsave s\n", {}, 2,
         "quen: save s: no folder for saved states: neither XDG_DATA_HOME nor HOME is set\n", true,
         [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "quen")); }},
        {"states_with_a_relative_data_home", Needs::game, nullptr, {{"HOME", "<unset>"}, {"XDG_DATA_HOME", "data"}},
         "key RETURN\nsave s\n", {}, 2,
         "quen: save s: no folder for saved states: XDG_DATA_HOME is a relative path ('data'), which does not "
         "count, and HOME is not set\n",
         true, [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "data")); }},
        // A save replaces a link with the state, never writes through it; a failed one names its path.
        {"save_over_a_link", Needs::game,
         in_states([](const fs::path& s) {
             // The states folder lies three levels down (data, quen, quen-demo), so three steps up
             // lead to the row's own folder, where after looks for outside.txt.
             write_file(s / "../../../outside.txt", "not a state");
             // An absolute target, because a relative one would be resolved from the link's folder
             // by the system but from the current folder by code that reads the link's text.
             fs::create_symlink(fs::absolute(s / "../../../outside.txt"), s / "quick.state");
         }),
         {data_home}, "key RETURN\nsave quick.state\n", {}, 0, "", true,
         [states](const fs::path& d) {
             EXPECT_EQ(read_file(d / "outside.txt"), "not a state");
             // symlink_status does not follow links. A plain is_regular_file would also accept the
             // old link, since that points to a regular file.
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / states / "quick.state")));
         }},
        {"save_where_no_folder_can_be", Needs::game, [](const fs::path& d) { write_file(d / "data", "a file"); },
         {data_home}, "key RETURN\nsave s\n", {}, 2, "/data/quen/quen-demo/s' cannot be written: Not a directory\n"},
        // What saves killed half-way left is taken away by the next save; a younger one is not.
        {"save_takes_away_leftovers", Needs::game,
         in_states([aged](const fs::path& s) {
             // The files removed and the files kept are chosen in pairs. Measured against this
             // one, XyZ789 differs in age, backup in the form of its name and Notes1 in its
             // content, so each of the three conditions is tested alone.
             aged(s / "quick.state.AbC123", 3600);        // an earlier version's
             aged(s / "quick.state.Qw0000", 3600, "");    // an earlier version's, killed before it wrote
             aged(s / "quick.state.1f-2-3a.new", 3600);   // this version's, its writer gone
             aged(s / "quick.state.XyZ789", 0);           // perhaps a save under way
             aged(s / "quick.state.backup", 3600);        // a player's own copy
             aged(s / "quick.state.Notes1", 3600, "my notes");
         }),
         {data_home}, "key RETURN\nsave quick.state\n", {}, 0, "", true,
         [states](const fs::path& d) {
             EXPECT_FALSE(fs::exists(d / states / "quick.state.AbC123"));
             EXPECT_FALSE(fs::exists(d / states / "quick.state.Qw0000"));
             EXPECT_FALSE(fs::exists(d / states / "quick.state.1f-2-3a.new"));
             EXPECT_TRUE(fs::exists(d / states / "quick.state.XyZ789"));
             EXPECT_TRUE(fs::exists(d / states / "quick.state.backup"));
             EXPECT_TRUE(fs::exists(d / states / "quick.state.Notes1"));
             // The save has to succeed as well: clearing away leftovers must not take the state
             // just written.
             EXPECT_TRUE(fs::is_regular_file(d / states / "quick.state"));
         }},
        // ---- stories that never wait: stopped with the story and the place ----
        {"story_changes_to_itself", Needs::game, story(bytes({0x22, 0x07, 0x01})), {}, kScenario1, {}, 3,
         "quen: STORY01.ADV @0000: the story never waits for the player (10,001 files loaded since the last wait): "
         "it changes stories or loops without a page end or a choice (headless run stopped)\n"},
        {"stories_1_6_7_6", Needs::game,
         stories({{1, bytes({0x22, 0x07, 6})}, {6, bytes({0x22, 0x07, 7})}, {7, bytes({0x22, 0x07, 6})}}), {},
         kScenario1, {}, 3, ".ADV @0000: the story never waits for the player (10,001 files loaded since the last wait)"},
        {"story_jumps_to_itself", Needs::game, story(bytes({0x22, 0x01, 0x00, 0x00})), {}, kScenario1, {}, 3,
         "quen: STORY01.ADV @0000: the story never waits for the player (10,000,001 script items since the last "
         "wait)"},
        // ---- the flag file ----
        {"flags_missing", Needs::game, remove("FLAG.DAT"), {}, kScenario1, {}, 1, "Flag file can not read open.(0)"},
        {"flags_a_folder", Needs::game,
         [](const fs::path& d) {
             story1(d, kEndOnly);
             fs::remove(d / "FLAG.DAT");
             // read_file gives nothing for a folder, before and after the run alike, so the
             // flags_kept comparison cannot tell whether it is still there. The check in after
             // does that.
             fs::create_directory(d / "FLAG.DAT");
         },
         {}, kScenario1, {}, 1, "Flag file can not read open.(0)", true,
         [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "FLAG.DAT")); }},
        {"flags_a_folder_on_reset", Needs::game,
         [](const fs::path& d) {
             // The /i run needs no key and no story: it goes to writing the flags directly, so the
             // message is the one for writing and not the one for reading.
             fs::remove(d / "FLAG.DAT");
             fs::create_directory(d / "FLAG.DAT");
         },
         {}, "", {"/i"}, 1, "Flag file can not write open.(0)", true,
         [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "FLAG.DAT")); }},
        {"flags_a_fifo", Needs::game, fifo("FLAG.DAT"), {}, kScenario1, {}, 1, "Flag file can not read open.(0)",
         true, nullptr, "quen: FLAG.DAT: a FIFO, not a regular file"},
        {"flags_a_device", Needs::game, device("FLAG.DAT"), {}, kScenario1, {}, 1, "Flag file can not read open.(0)",
         true, nullptr, "quen: FLAG.DAT: a character device, not a regular file"},
        {"flags_short", Needs::game, flags(flag_pattern().substr(0, 10)), {}, kScenario1ThenQuit, {}, 0, "", false,
         [](const fs::path& d) {
             auto f = read_file(d / "FLAG.DAT");
             // Has to stop here when the file is missing, since the lines below dereference it.
             ASSERT_TRUE(f);
             EXPECT_EQ(f->size(), 256u);
             EXPECT_EQ(f->substr(0, 10), flag_pattern().substr(0, 10));
             // The 10 bytes that were there are kept and the other 246 of the 256 are saved as
             // zeros.
             EXPECT_EQ(f->substr(10), std::string(246, '\0'));
         }},
        {"flags_long", Needs::game, flags(flag_pattern() + noise(44, 3)), {}, kScenario1ThenQuit, {}, 0, "", false,
         [](const fs::path& d) { EXPECT_EQ(read_file(d / "FLAG.DAT"), flag_pattern()); }},
        {"flags_empty", Needs::game, flags(""), {}, kScenario1ThenQuit, {}, 0, "", false,
         [](const fs::path& d) { EXPECT_EQ(read_file(d / "FLAG.DAT"), std::string(256, '\0')); }},
        // ---- story files ----
        {"story_adv_missing", Needs::game, remove("STORY01.ADV"), {}, kScenario1, {}, 1, "Can not read story files.(1)"},
        {"story_idx_missing", Needs::game, remove("STORY01.IDX"), {}, kScenario1, {}, 1, "Can not read story files.(1)"},
        {"story_adv_a_folder", Needs::game,
         [](const fs::path& d) {
             fs::remove(d / "STORY01.ADV");
             fs::create_directory(d / "STORY01.ADV");
         },
         {}, kScenario1, {}, 1, "Can not read story files.(1)"},
        {"story_adv_a_fifo", Needs::game, fifo("STORY01.ADV"), {}, kScenario1, {}, 1, "Can not read story files.(1)",
         true, nullptr, "quen: STORY01.ADV: a FIFO, not a regular file"},
        {"story_idx_a_device", Needs::game, device("STORY01.IDX"), {}, kScenario1, {}, 1,
         "Can not read story files.(1)", true, nullptr, "quen: STORY01.IDX: a character device, not a regular file"},
        {"story_adv_4_gb_sparse", Needs::game,
         [](const fs::path& d) { fs::resize_file(d / "STORY01.ADV", 4ull << 30); }, {}, kScenario1, {}, 1,
         "Can not read story files.(1)"},
        {"story_adv_too_long", Needs::game, story(std::string(64000, '\x01') + kEndOnly), {}, kScenario1, {}, 1,
         "Can not read story files.(1)"},
        {"story_idx_too_long", Needs::game,
         [](const fs::path& d) { story1(d, kEndOnly, std::string(2049, '\0')); }, {}, kScenario1, {}, 1,
         "Can not read story files.(1)"},
        {"story_empty", Needs::game, story(""), {}, kScenario1ThenQuit, {}, 0, ""},
        {"story_ends_in_a_command", Needs::game, story(bytes({0x22, 0x05, 0x01, 0x03})), {}, kScenario1ThenQuit,
         {}, 0, ""},
        {"story_ends_in_half_a_character", Needs::game, story(bytes({0x41, 0x01, 0x41})), {}, kScenario1ThenQuit,
         {}, 0, ""},
        {"story_jump_beyond_its_end", Needs::game,
         [idx_far](const fs::path& d) { story1(d, bytes({0x22, 0x01, 0x00, 0x00}), idx_far); }, {},
         kScenario1ThenQuit, {}, 0, ""},
        {"story_label_bank_4", Needs::game, story(bytes({0x22, 0x01, 0x00, 0x04})), {}, kScenario1, {}, 1,
         "Can not read story files.(1)"},
        {"story_change_to_a_missing_story", Needs::game, story(bytes({0x22, 0x07, 99})), {}, kScenario1, {}, 1,
         "Can not read story files.(99)"},
        {"story_bad_colour", Needs::game, story(bytes({0x22, 0x0A, 0x05})), {}, kScenario1, {}, 1,
         "Color code is bad.(5)"},
        {"story_missing_picture", Needs::game, story(bytes({0x22, 0x02, 77})), {}, kScenario1, {}, 1,
         "CG file draw error.(77)"},
        {"story_missing_music", Needs::game, story(bytes({0x22, 0x09, 88})), {}, kScenario1, {}, 1,
         "BGM file can not open.(88)"},
        {"story_missing_music_without_driver", Needs::game, story(bytes({0x22, 0x09, 88, 0x22, 0x0C})),
         {{"QUEN_MUSIC", "none"}}, kScenario1ThenQuit, {}, 0, ""},
        {"story_unknown_commands", Needs::game, story(bytes({0x22, 0x00, 0x22, 0x11, 0x22, 0xFF, 0x22, 0x0C})), {},
         kScenario1ThenQuit, {}, 0, ""},
        {"story_choice_without_answers", Needs::game, story(bytes({0x22, 0x06, 0x00, 0x22, 0x0C})), {},
         kScenario1ThenQuit + "key RETURN\n", {}, kAnyEnd, ""},
        {"story_choice_cut_short", Needs::game, story(bytes({0x22, 0x06, 0x03, 0x82, 0xA0})), {},
         kScenario1 + "key RETURN\nkey RETURN\n", {}, kAnyEnd, ""},
        {"story_noise", Needs::game, story(noise(6000, 1)), {}, kScenario1 + "key RETURN\nkey RETURN\nkey RETURN\n",
         {}, kAnyEnd, ""},
        {"story_noise_commands", Needs::game,
         [](const fs::path& d) {
             std::string s = noise(3000, 7);
             // Every fifth byte becomes 0x22, which makes 600 places in 3,000 bytes where a
             // command can start, each followed by four random bytes. The label table is noise
             // too, so jumps land anywhere. The seeds are fixed, so a failure can be repeated.
             for (size_t i = 0; i < s.size(); i += 5) s[i] = 0x22;  // many commands, operands at random
             story1(d, s, noise(2048, 9));
         },
         {}, kScenario1 + "key RETURN\nclick left\nkey RETURN\n", {}, kAnyEnd, ""},
        // ---- pictures (the title picture) ----
        {"picture_missing", Needs::game, remove("PIC000.MI3"), {}, "", {}, 1, "CG file draw error.(0)"},
        {"picture_empty", Needs::game, pic0(""), {}, "", {}, 1, "CG file draw error.(0)"},
        {"picture_not_png", Needs::game, pic0(noise(5000, 2)), {}, "", {}, 1, "CG file draw error.(0)"},
        {"picture_cut_short", Needs::game, real_pic0_cut, {}, "", {}, 1, "CG file draw error.(0)"},
        {"picture_too_long", Needs::game,
         [](const fs::path& d) {
             std::string p = *read_file(d / "PIC000.MI3");
             // Pads the picture to 64,001 bytes, one over the limit: 20,000 bytes get 44,001
             // zeros. The min keeps the unsigned subtraction from wrapping; a picture already over
             // 64,000 bytes gets a single zero.
             write_file(d / "PIC000.MI3", p + std::string(64001 - std::min<size_t>(p.size(), 64000), '\0'));
         },
         {}, "", {}, 1, "CG file draw error.(0)"},
        {"picture_a_fifo", Needs::game, fifo("PIC000.MI3"), {}, "", {}, 1, "CG file draw error.(0)", true, nullptr,
         "quen: PIC000.MI3: a FIFO, not a regular file"},
        {"picture_a_device", Needs::game, device("PIC000.MI3"), {}, "", {}, 1, "CG file draw error.(0)", true, nullptr,
         "quen: PIC000.MI3: a character device, not a regular file"},
        {"picture_png_header_only", Needs::game, pic0(bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})), {}, "",
         {}, 1, "CG file draw error.(0)"},
        // ---- music (the title music) ----
        {"music_missing", Needs::game, remove("BGM01.PAI"), {}, "", {}, 1, "BGM file can not open.(1)"},
        {"music_a_fifo", Needs::game, fifo("BGM01.PAI"), {}, "", {}, 1, "BGM file can not open.(1)", true, nullptr,
         "quen: BGM01.PAI: a FIFO, not a regular file"},
        {"music_missing_without_driver", Needs::game, remove("BGM01.PAI"), {{"QUEN_MUSIC", "none"}}, kScenario1ThenQuit,
         {}, 0, ""},
        {"music_empty", Needs::game, [](const fs::path& d) { write_file(d / "BGM01.PAI", ""); }, {},
         kScenario1ThenQuit, {}, 0, "quen: BGM01.PAI is empty: nothing to play\n"},
        {"music_not_midi", Needs::game, [](const fs::path& d) { write_file(d / "BGM01.PAI", noise(3000, 4)); }, {},
         kScenario1ThenQuit, {}, 0, "quen: BGM01.PAI: nothing to play: not a Standard MIDI File"},
        {"music_cut_short", Needs::game,
         [](const fs::path& d) {
             std::string m = *read_file(d / "BGM01.PAI");
             // A third of the file keeps the header at the start while the chunk lengths still
             // promise the rest. Bad music is no fatal error here, so the run must end with status
             // 0 and only a notice.
             write_file(d / "BGM01.PAI", m.substr(0, m.size() / 3));
         },
         {}, kScenario1ThenQuit, {}, 0, "but its chunks claim"},
        {"music_too_long", Needs::game,
         [](const fs::path& d) {
             std::string m = *read_file(d / "BGM01.PAI");
             // 20,000 extra bytes exceed the 16,384 the buffer holds, whatever the length of the
             // piece. The expected message also requires that the demo's title piece itself fits
             // the buffer.
             write_file(d / "BGM01.PAI", m + noise(20000, 5));
         },
         {}, kScenario1ThenQuit, {}, 0, "the music buffer holds 16,384: the piece lies within them and plays whole\n"},
    };
}

// GoogleTest finds this through the namespace of Row and uses it in its reports. Without it a
// failing row would be printed as a dump of the object's bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class BadInput : public ::testing::TestWithParam<Row> {};

// The order is fixed: copy the game, write the flag pattern, spoil, record what must not change,
// run, compare. The first two checks after the run stop the test, because status and messages mean
// little for a run that hung or crashed. The others go on, so one run reports everything that is
// off.
TEST_P(BadInput, IsAnswered) {
    const Row& row = GetParam();
    if (row.needs == Needs::game) {
        // Names the missing file when the demo game was not built. Otherwise every game row would
        // fail later with a message that points at the player.
        for (const char* f : {"STORY01.ADV", "STORY01.IDX", "PIC000.MI3", "BGM01.PAI"})
            ASSERT_TRUE(fs::exists(game_dir() / f)) << "the demo game has no " << f;
    }

    // The process number keeps test processes that run side by side apart, and the row's name
    // separates the rows within one process.
    fs::path dir = fs::path(::testing::TempDir()) / ("quen-bad-input-" + std::to_string(getpid()) + "-" + row.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (row.needs == Needs::game)
        for (const auto& e : fs::directory_iterator(game_dir()))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    // Replaces the demo's own flag file, and gives binary rows one as well, so that even a refused
    // setting is checked for leaving the flags alone.
    write_file(dir / "FLAG.DAT", flag_pattern());
    if (row.spoil) row.spoil(dir);
    // Taken after the spoiling, because the row's own version of the file is the one to keep.
    // Missing, a folder or a FIFO all count as nothing here.
    std::optional<std::string> flags_before = read_file(dir / "FLAG.DAT");
    // Nothing is written through a link: what each link names is the same after the run.
    std::vector<std::pair<fs::path, std::optional<std::string>>> link_targets;
    // Links to folders are listed but not entered. A link to a device reads as nothing both times,
    // so /dev/zero is never opened by the test.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_symlink()) link_targets.emplace_back(e.path(), read_file(fs::read_symlink(e.path())));

    auto env = row.env;
    for (auto& [k, v] : env)
        if (auto at = v.find("{dir}"); at != std::string::npos) v.replace(at, 5, dir.string());
    // The name is relative because the player starts in this folder. That is why the expected
    // messages begin with "input.txt:1:" and not with a path that changes from run to run.
    if (!row.input.empty()) {
        write_file(dir / "input.txt", row.input);
        env.emplace_back("QUEN_INPUT", "input.txt");
    }
    Outcome o = run_quen(dir, env, row.args);

    ASSERT_FALSE(o.hung) << "no end within " << kTimeLimitSeconds << " s\n" << o.err;
    ASSERT_EQ(o.signal, 0) << "killed by signal " << o.signal << "\n" << o.err;
    if (row.status == kAnyEnd) {
        EXPECT_TRUE(o.status == 0 || o.status == 1) << "status " << o.status << "\n" << o.err;
        if (o.status == 1) {
            // Any of the fatal messages will do: which one random input leads to is not laid down,
            // only that the player explained its exit.
            bool known = false;
            for (const char* m : kFatalMessages) known = known || o.err.find(m) != std::string::npos;
            EXPECT_TRUE(known) << o.err;
        }
    } else {
        EXPECT_EQ(o.status, row.status) << o.err;
    }
    if (!row.message.empty()) {
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
    }
    if (row.status == 1) {
        // The fatal message in the player's format.
        EXPECT_NE(o.err.find(")\r\n"), std::string::npos) << o.err;
    }
    if (!row.also.empty()) {
        EXPECT_NE(o.err.find(row.also), std::string::npos) << o.err;
    }
    if (!row.not_said.empty()) {
        EXPECT_EQ(o.err.find(row.not_said), std::string::npos) << o.err;
    }
    // Checked for every row, so a file that was read whole before being refused fails here even
    // when the message is right.
    EXPECT_LE(o.peak_kb, kMemoryLimitKb);
    if (row.max_err_bytes) {
        EXPECT_LE(o.err.size(), row.max_err_bytes) << o.err.substr(0, 2000);
    }
    for (const auto& [link, before] : link_targets) {
        std::error_code ec;
        fs::path target = fs::read_symlink(link, ec);
        // A link that the run replaced with a file, as save_over_a_link expects, can no longer be
        // read as a link and is passed over here. Such a row checks the old target itself in
        // after.
        if (!ec) {
            EXPECT_EQ(read_file(target), before) << link << " -> " << target;
        }
    }
    if (row.flags_kept) {
        EXPECT_EQ(read_file(dir / "FLAG.DAT"), flags_before) << "FLAG.DAT changed";
    }
    if (row.after) row.after(dir);
    // The folder stays behind after a failure, with the spoilt files and the input script, so the
    // run can be repeated by hand.
    if (!HasFailure()) fs::remove_all(dir);
}

// rows() is called when GoogleTest registers the tests, before any of them runs. It must therefore
// touch no files; all such work belongs in the spoil functions.
INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// ---- the authoring tools ------------------------------------------------------------------------
// Each tool on hostile input: a message naming the cause and status 1, in little time and memory.

struct ToolRow {
    const char* name;
    const char* binary;
    // Null for rows whose input is named directly in the arguments, such as /dev/zero.
    std::function<void(const fs::path& dir)> make;  // puts the input into the folder
    std::vector<std::string> args;                  // "{dir}" stands for the folder
    int status;
    std::string message;                            // expected on the error stream
    // The default is enough for a message or two. Only a row whose tool is expected to list many
    // errors raises it.
    size_t max_err_bytes = 4096;                    // the error stream is no longer than this
};

void PrintTo(const ToolRow& r, std::ostream* os) { *os << r.name; }

// Puts a note inside depth pairs of brackets: nested(2) gives "((c))". The brackets stand on the
// second line, hence "m.txt:2" in the messages. 40 is just over the limit of 16, while 50,000
// would use a deep stack if each level were parsed by a call before being counted.
std::string nested(int depth) {
    return "part a channel 1\n" + std::string(size_t(depth), '(') + "c" + std::string(size_t(depth), ')') + "\n";
}

std::vector<ToolRow> tool_rows() {
    auto text = [](const char* f, std::string content) {
        return [f, content](const fs::path& d) { write_file(d / f, content); };
    };
    auto fifo = [](const char* f) {
        return [f](const fs::path& d) { ASSERT_EQ(mkfifo((d / f).c_str(), 0600), 0); };
    };
    // 4 GB is exactly 2 to the 32nd, so a size kept in 32 bits would come out as 0 and the file
    // would look empty instead of too large.
    auto sparse = [](const char* f) {
        return [f](const fs::path& d) {
            write_file(d / f, "");
            fs::resize_file(d / f, 4ull << 30);
        };
    };
    auto bytes_of = [](std::vector<uint8_t> b) { return std::string(b.begin(), b.end()); };
    // A complete JPEG; pic_jpeg_cut_short uses nine tenths of its bytes, so the header is intact
    // and the damage shows only while the image data is decoded.
    std::string jpeg = bytes_of(picture_fixture::one_colour_jpeg(320, 200, JCS_RGB, JCS_YCbCr, {200, 30, 30}));
    // 150,000 lines of 5 bytes, 750,000 bytes in all and so below the size limit for a source:
    // every line has to be looked at. The expected message says that 149,901 errors are not shown,
    // which leaves 99 that are.
    std::string garbage;
    for (int i = 0; i < 150000; ++i) garbage += "@\x01\xfe*\n";
    // A million operands of 3 bytes each make about 3 MB of source, below the 4,194,304 a story
    // source may have. The refusal must then come from the 64,000 bytes a compiled story can hold.
    std::string many_bytes = "@story_number 1\n@bytes";
    for (int i = 0; i < 1000000; ++i) many_bytes += " 41";
    // Sizes are chosen so that the limit under test is the one reached. The label of 3,145,728
    // letters still fits the source limit, and the two claimed picture sizes, 900 million and a
    // million million pixels, lie on either side of what 32 bits can count.
    return {
        {"music_nested_40", QUEN_MUSIC_BINARY, text("m.txt", nested(40)), {"m.txt", "out.pai"}, 1,
         "m.txt:2: part 'a': repeats nest more than 16 deep"},
        {"music_nested_50000", QUEN_MUSIC_BINARY, text("m.txt", nested(50000)), {"m.txt", "out.pai"}, 1,
         "m.txt:2: part 'a': repeats nest more than 16 deep"},
        {"music_a_device", QUEN_MUSIC_BINARY, nullptr, {"/dev/zero", "out.pai"}, 1,
         "quen-music: /dev/zero: cannot be read: a character device, not a regular file"},
        {"music_a_fifo", QUEN_MUSIC_BINARY, fifo("m.fifo"), {"m.fifo", "out.pai"}, 1,
         "quen-music: m.fifo: cannot be read: a FIFO, not a regular file"},
        {"music_4_gb", QUEN_MUSIC_BINARY, sparse("m.txt"), {"m.txt", "out.pai"}, 1,
         "quen-music: m.txt: cannot be read: larger than 1,048,576 bytes"},
        {"story_a_device", QUEN_STORY_BINARY, nullptr, {"compile", "/dev/zero"}, 1,
         "/dev/zero: error: cannot read the file: a character device, not a regular file"},
        {"story_a_fifo", QUEN_STORY_BINARY, fifo("s.fifo"), {"check", "s.fifo"}, 1,
         "s.fifo: error: cannot read the file: a FIFO, not a regular file"},
        {"story_4_gb", QUEN_STORY_BINARY, sparse("s.story"), {"compile", "s.story"}, 1,
         "s.story: error: cannot read the file: larger than 4,194,304 bytes"},
        {"story_decompile_a_fifo", QUEN_STORY_BINARY, fifo("STORY01.ADV"), {"decompile", "STORY01.ADV"}, 1,
         "STORY01.ADV: error: cannot read the file: a FIFO, not a regular file"},
        {"story_garbage", QUEN_STORY_BINARY, text("s.story", garbage), {"compile", "s.story"}, 1,
         "s.story:100:1: error: and 149901 more not shown", 40000},
        {"story_label_of_3_mb", QUEN_STORY_BINARY,
         text("s.story", "@story_number 1\n@jump \x1b[2J" + std::string(3u << 20, 'x') + "\n@end\n"),
         {"compile", "s.story"}, 1, "s.story:2:7: error: unknown label '\\x1B[2J" + std::string(56, 'x') + "...'"},
        {"story_bytes_of_a_million_operands", QUEN_STORY_BINARY, text("s.story", many_bytes + "\n"),
         {"compile", "s.story"}, 1, "over the 64,000 a story can hold"},
        {"pic_a_device", QUEN_PIC_BINARY, nullptr, {"/dev/zero", "out.mi3"}, 1,
         "quen-pic: /dev/zero: cannot open: a character device, not a regular file"},
        {"pic_a_fifo", QUEN_PIC_BINARY, fifo("p.fifo"), {"p.fifo", "out.mi3"}, 1,
         "quen-pic: p.fifo: cannot open: a FIFO, not a regular file"},
        {"pic_4_gb", QUEN_PIC_BINARY, sparse("p.png"), {"p.png", "out.mi3"}, 1,
         "quen-pic: p.png: cannot open: larger than 67,108,864 bytes"},
        {"pic_palette_a_fifo", QUEN_PIC_BINARY, fifo("pal.fifo"), {"--palette", "pal.fifo", "x.png", "out.mi3"}, 1,
         "quen-pic: pal.fifo: cannot open: a FIFO, not a regular file"},
        {"pic_preview_a_device", QUEN_PIC_BINARY, nullptr, {"preview", "/dev/zero", "out.png"}, 1,
         "quen-pic: /dev/zero: cannot open: a character device, not a regular file"},
        {"pic_bomb_header", QUEN_PIC_BINARY, text("b.png", bytes_of(picture_fixture::png_claiming(1000000, 1000000))),
         {"b.png", "out.mi3"}, 1, "quen-pic: b.png: 1000000 x 1000000 is more than the 100 million pixels quen-pic reads"},
        {"pic_30000_square", QUEN_PIC_BINARY, text("b.png", bytes_of(picture_fixture::png_claiming(30000, 30000))),
         {"b.png", "out.mi3"}, 1, "quen-pic: b.png: 30000 x 30000 is more than the 100 million pixels quen-pic reads"},
        {"pic_jpeg_cut_short", QUEN_PIC_BINARY, text("p.jpg", jpeg.substr(0, jpeg.size() * 9 / 10)),
         {"--fit", "p.jpg", "out.mi3"}, 1, "quen-pic: p.jpg: damaged JPEG file (Premature end of JPEG file)"},
    };
}

class ToolBadInput : public ::testing::TestWithParam<ToolRow> {};

// Same course as the player's test, without a demo game. Output is quoted only up to 2,000 bytes
// on failure, since some rows would otherwise flood the report.
TEST_P(ToolBadInput, IsAnswered) {
    const ToolRow& row = GetParam();
    fs::path dir = fs::path(::testing::TempDir()) / ("quen-tool-input-" + std::to_string(getpid()) + "-" + row.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (row.make) row.make(dir);
    std::vector<std::string> args = row.args;
    for (auto& a : args)
        if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.string());
    Outcome o = run_quen(dir, {}, args, row.binary);
    ASSERT_FALSE(o.hung) << "no end within " << kTimeLimitSeconds << " s\n" << o.err;
    ASSERT_EQ(o.signal, 0) << "killed by signal " << o.signal << "\n" << o.err.substr(0, 2000);
    EXPECT_EQ(o.status, row.status) << o.err.substr(0, 2000);
    EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err.substr(0, 2000);
    EXPECT_LE(o.err.size(), row.max_err_bytes);
    EXPECT_LE(o.peak_kb, kMemoryLimitKb);
    // A refused input must leave no result behind under any of the output names the rows use, not
    // even an empty or half-written file.
    EXPECT_FALSE(fs::exists(dir / "out.pai") || fs::exists(dir / "out.mi3") || fs::exists(dir / "out.png"));
    if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolBadInput, ::testing::ValuesIn(tool_rows()),
                         [](const ::testing::TestParamInfo<ToolRow>& i) { return std::string(i.param.name); });

}  // namespace

// ---- game projects and the web pack -------------------------------------------------------------
// quen-game on a starter project, and the pack tool on a copy of the demo game, spoilt as an
// attacker would spoil them: a message naming the cause, in little time and memory, nothing raw
// on the terminal, and nothing written outside (every file that a link in the project names is as
// it was, and nothing new beside them).

// Every entry under dir: a link as its target, a file as its bytes, anything else as its kind.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        std::string key = p.lexically_relative(dir).string();
        // Links are tested first, because is_regular_file follows them: a link to a file would be
        // recorded as that file's bytes, and replacing the link with a copy would go unnoticed.
        if (it->is_symlink(ec)) s[key] = "link " + fs::read_symlink(p, ec).string();
        else if (it->is_regular_file(ec)) s[key] = *read_file(p);
        else s[key] = "other";
    }
    return s;
}

// A file outside the project, and a link to it in the project's place of name.
void link_out(const fs::path& outside, const fs::path& link) {
    fs::path target = outside / ("target-of-" + link.filename().string());
    write_file(target, "not to be written: " + link.filename().string());
    fs::create_directories(link.parent_path());
    // Takes away a file already built at this place, since create_symlink fails on an existing
    // name. A missing one is no error.
    fs::remove(link);
    fs::create_symlink(target, link);
}

void sparse_file(const fs::path& p, uintmax_t bytes) {
    write_file(p, "");
    fs::resize_file(p, bytes);
}

// Changes the first occurrence only. The check catches a starter project whose wording has
// changed; without it the row would run on an unspoilt project and fail for no visible reason.
void replace_in_file(const fs::path& f, const std::string& from, const std::string& to) {
    std::string s = *read_file(f);
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    write_file(f, s);
}

// Runs inside the project, where build needs no path. A failure is recorded against the calling
// test, but the caller goes on.
void build_once(const fs::path& project) {
    Outcome o = run_quen(project, {}, {"build"}, QUEN_GAME_BINARY);
    ASSERT_EQ(o.status, 0) << o.err;
}

// Every row starts from a fresh starter project, so a row describes only what it spoils and what
// the build should then say.
struct ProjectRow {
    const char* name;
    // Spoils the starter project (in the folder "project"), with a folder outside it for links.
    std::function<void(const fs::path& project, const fs::path& outside)> spoil;
    std::vector<std::string> args;  // after "build project", run in the project's parent folder
    int status;
    // Stricter than in the other tables when empty: the error stream must then be completely
    // empty, not merely unchecked.
    std::string message;            // expected on the error stream ("" : nothing is said there)
    // The test allows one line more than this. Rows with long lists of errors set it close to
    // where the build stops listing, so a list without an end fails.
    size_t max_err_lines = 8;
    std::function<void(const fs::path& project)> after;  // further checks
};

void PrintTo(const ProjectRow& r, std::ostream* os) { *os << r.name; }

std::vector<ProjectRow> project_rows() {
    auto replace_with_fifo = [](const char* f) {
        return [f](const fs::path& p, const fs::path&) {
            fs::remove(p / f);
            ASSERT_EQ(mkfifo((p / f).c_str(), 0600), 0);
        };
    };
    auto huge = [](const char* f) {
        return [f](const fs::path& p, const fs::path&) { sparse_file(p / f, 3ull << 30); };
    };
    // Noise with a terminal escape every 997 bytes, 4 bytes written over 4 so that the length
    // stays n. The bound i + 4 keeps the last one inside. 900 << 10 is 921,600 bytes, below the
    // 1,048,576 allowed for a project file, so it is parsed; 3 << 20 is refused as a project file
    // but is within the limit for a story.
    auto garbage_with_escapes = [](const char* f, size_t n) {
        return [f, n](const fs::path& p, const fs::path&) {
            std::string g = noise(n, 7);
            for (size_t i = 0; i + 4 < g.size(); i += 997) g.replace(i, 4, "\x1b[2J");
            write_file(p / f, g);
        };
    };
    // Both checks are needed: is_regular_file follows links, so it alone would accept a link that
    // was left in place. The build must have put a real file where the link was.
    auto output_regular = [](std::vector<const char*> names) {
        return [names](const fs::path& p) {
            for (const char* n : names) {
                EXPECT_FALSE(fs::is_symlink(p / "game" / n)) << n;
                EXPECT_TRUE(fs::is_regular_file(p / "game" / n)) << n;
            }
        };
    };
    return {
        {"project_file_a_fifo", replace_with_fifo("game.quen"), {}, 1,
         "project/game.quen: error: cannot be read: a FIFO, not a regular file"},
        {"project_file_a_device",
         [](const fs::path& p, const fs::path&) {
             fs::remove(p / "game.quen");
             fs::create_symlink("/dev/zero", p / "game.quen");
         },
         {}, 1, "project/game.quen: error: cannot be read: a character device, not a regular file"},
        {"project_file_of_3_gb", huge("game.quen"), {}, 1,
         "project/game.quen: error: cannot be read: larger than 1,048,576 bytes"},
        {"project_file_of_3_mb_garbage", garbage_with_escapes("game.quen", 3 << 20), {}, 1,
         "project/game.quen: error: cannot be read: larger than 1,048,576 bytes"},
        {"project_file_of_900_kb_garbage", garbage_with_escapes("game.quen", 900 << 10), {}, 1,
         " more not shown", 102},
        {"story_source_a_fifo", replace_with_fifo("stories/story01.story"), {}, 1,
         "project/game.quen:18: error: project/stories/story01.story: cannot be read: a FIFO, not a regular file"},
        {"story_source_of_3_gb", huge("stories/story02.story"), {}, 1,
         "project/game.quen:19: error: project/stories/story02.story: cannot be read: larger than 4,194,304 bytes"},
        {"story_source_of_3_mb_garbage", garbage_with_escapes("stories/story02.story", 3 << 20), {}, 1,
         "project/stories/story02.story:1:", 110},
        {"story_of_100000_missing_pictures",
         [](const fs::path& p, const fs::path&) {
             std::string many;
             // 100,000 lines of 11 bytes add 1.1 MB to the story, well within its size limit, so
             // each line is a separate error for the build to count and only some of them to
             // print.
             for (int i = 0; i < 100000; ++i) many += "@picture 9\n";
             write_file(p / "stories/story02.story", *read_file(p / "stories/story02.story") + many);
         },
         {}, 1, " more messages not shown\n", 202},
        {"music_source_a_fifo", replace_with_fifo("music/title.txt"), {}, 1,
         "project/game.quen:14: error: project/music/title.txt: cannot be read: a FIFO, not a regular file"},
        {"music_source_of_3_gb", huge("music/title.txt"), {}, 1,
         "project/game.quen:14: music 1: project/music/title.txt: cannot be read: larger than 1,048,576 bytes"},
        {"picture_source_of_3_gb", huge("art/scene.png"), {}, 1,
         "project/game.quen:11: picture 1: project/art/scene.png: cannot open: larger than 67,108,864 bytes"},
        {"outputs_linked_outside",
         [](const fs::path& p, const fs::path& outside) {
             // STORY02.ADV.tmp is linked as well but not among the files checked afterwards. A
             // write through it would show in the snapshot of the folder outside.
             for (const char* n : {"PIC001.MI3", "BGM01.PAI", "STORY02.ADV", "STORY02.ADV.tmp", "STORY03.IDX", "GAME.INF"})
                 link_out(outside, p / "game" / n);
         },
         {}, 0, "", 0, output_regular({"PIC001.MI3", "BGM01.PAI", "STORY02.ADV", "STORY03.IDX", "GAME.INF"})},
        {"outputs_linked_outside_then_rebuilt",
         [](const fs::path& p, const fs::path& outside) {
             // Built once; then every file made is swapped for a link, as if it had been made so.
             build_once(p);
             // Here the build finds its own record of an earlier build, and the sources have not
             // changed. It must still notice that the outputs are no longer the files it made.
             for (const char* n : {"PIC000.MI3", "BGM01.PAI", "STORY01.ADV", "STORY01.IDX", "GAME.INF"})
                 link_out(outside, p / "game" / n);
         },
         {}, 0, "", 0, output_regular({"PIC000.MI3", "BGM01.PAI", "STORY01.ADV", "STORY01.IDX", "GAME.INF"})},
        {"game_info_a_fifo", [](const fs::path& p, const fs::path&) {
             fs::create_directories(p / "game");
             // No reader ever opens this FIFO, so a build that opened it for writing, or read it
             // to compare, would block. It has to be replaced by a regular file, without a word on
             // the error stream.
             ASSERT_EQ(mkfifo((p / "game/GAME.INF").c_str(), 0600), 0);
         },
         {}, 0, "", 0, output_regular({"GAME.INF"})},
        {"build_record_a_fifo", [](const fs::path& p, const fs::path&) {
             fs::create_directories(p / ".quen-game");
             // The build's own record is treated like any other input: when it cannot be read as a
             // file, the build still succeeds and says nothing.
             ASSERT_EQ(mkfifo((p / ".quen-game/built").c_str(), 0600), 0);
         },
         {}, 0, ""},
        {"build_record_folder_linked_outside",
         [](const fs::path& p, const fs::path& outside) { fs::create_directory_symlink(outside, p / ".quen-game"); },
         {}, 0, ""},
        {"leftover_of_a_killed_build",
         [](const fs::path& p, const fs::path&) {
             fs::create_directories(p / "game");
             write_file(p / "game/.PIC000.MI3.7ffffffe-1-0.new", "half");
         },
         {}, 0, "", 0, [](const fs::path& p) { EXPECT_FALSE(fs::exists(p / "game/.PIC000.MI3.7ffffffe-1-0.new")); }},
        {"output_holds_the_sources", [](const fs::path& p, const fs::path&) { replace_in_file(p / "game.quen", "output game", "output art"); },
         {}, 1,
         "project/game.quen:10: error: project/art/title.png lies in the game folder project/art, which the build writes: "
         "keep the sources out of it, or build into another folder"},
        {"output_is_the_project", nullptr, {"-o", "project"}, 1,
         "project/game.quen: error: the game folder project holds the project itself: build into a folder of its own "
         "(\"output game\", or -o)"},
        {"output_above_the_project", nullptr, {"-o", "."}, 1, "holds the project itself"},
        {"source_linked_into_the_output",
         [](const fs::path& p, const fs::path&) {
             fs::create_directories(p / "game");
             // The source really lies in the game folder, and the project reaches it through a
             // link from its usual place. Comparing the path as written would miss this; the link
             // has to be resolved. Its relative target counts from the stories folder.
             fs::rename(p / "stories/story05.story", p / "game/story05.story");
             fs::create_symlink("../game/story05.story", p / "stories/story05.story");
         },
         {}, 1, "project/game.quen:22: error: project/stories/story05.story lies in the game folder project/game"},
    };
}

class ProjectBadInput : public ::testing::TestWithParam<ProjectRow> {};

TEST_P(ProjectBadInput, IsAnswered) {
    const ProjectRow& row = GetParam();
    fs::path dir = fs::path(::testing::TempDir()) / ("quen-project-input-" + std::to_string(getpid()) + "-" + row.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "outside");
    // The starter project comes from the tool itself, so the line numbers in the expected
    // messages, such as game.quen:18, follow its template and change with it.
    ASSERT_EQ(run_quen(dir, {}, {"new", "project"}, QUEN_GAME_BINARY).status, 0);
    if (row.spoil) row.spoil(dir / "project", dir / "outside");
    // Taken after the spoiling, which is what puts the link targets there, and before the build,
    // so any difference is the build's doing.
    const auto outside_before = snapshot(dir / "outside");
    // Run from the parent folder, so paths in the messages begin with "project/". Arguments of the
    // row come last, as in "build project -o .".
    std::vector<std::string> args{"build", "project"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Outcome o = run_quen(dir, {}, args, QUEN_GAME_BINARY);
    ASSERT_FALSE(o.hung) << "no end within " << kTimeLimitSeconds << " s\n" << o.err.substr(0, 2000);
    ASSERT_EQ(o.signal, 0) << "killed by signal " << o.signal << "\n" << o.err.substr(0, 2000);
    EXPECT_EQ(o.status, row.status) << o.err.substr(0, 2000);
    if (row.message.empty()) EXPECT_EQ(o.err, "");
    else EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err.substr(0, 2000);
    EXPECT_LE(size_t(std::count(o.err.begin(), o.err.end(), '\n')), row.max_err_lines + 1) << o.err.substr(0, 2000);
    // Checked for every row, since names and contents from the project may hold escapes that would
    // act on the terminal if printed raw.
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << "a raw escape on the terminal";
    EXPECT_LE(o.peak_kb, kMemoryLimitKb);
    EXPECT_EQ(snapshot(dir / "outside"), outside_before) << "written outside the project";
    if (row.after) row.after(dir / "project");
    if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectBadInput, ::testing::ValuesIn(project_rows()),
                         [](const ::testing::TestParamInfo<ProjectRow>& i) { return std::string(i.param.name); });

// The pack tool needs emscripten's file packager and node; a web player of stand-in files will do.
bool can_pack() {
    return fs::exists("/usr/share/emscripten/tools/file_packager.py") && fs::exists("/usr/bin/node");
}

// Besides the messages, a row lists what the packed game must and must not contain. Both lists are
// checked only when the expected status is 0.
struct PackRow {
    const char* name;
    // Spoils the copy of the demo game (in "game"), with a folder outside it for links.
    std::function<void(const fs::path& game, const fs::path& outside)> spoil;
    // Relative to the row's folder. "game" and "game/site" are the refused cases, where packing
    // would write into its own input.
    std::string out;                  // OUT_DIR, in the row's folder
    int status;
    std::vector<std::string> said;    // each on the error stream
    std::vector<std::string> published, left_out;  // names of the game folder that game.data holds, or not
};

void PrintTo(const PackRow& r, std::ostream* os) { *os << r.name; }

// Where a name appears in neither list, nothing is claimed about it. Rows that expect a refusal
// leave both lists empty.
std::vector<PackRow> pack_rows() {
    const std::vector<std::string> game_files{"STORY01.ADV", "STORY01.IDX", "PIC000.MI3", "BGM01.PAI", "GAME.INF", "FLAG.DAT"};
    return {
        {"pack_leaves_out_what_the_player_does_not_load",
         [](const fs::path& g, const fs::path&) {
             write_file(g / ".env", "SECRET=1\n");
             write_file(g / "Makefile", "all:\n");
             write_file(g / "cmake_install.cmake", "# a build tree's\n");
             write_file(g / "notes.txt", "mine\n");
             // Close to a real name but not equal to it. The same goes for PIC1000.MI3 with four
             // digits instead of three and STORY1.ADV with one instead of two, so matching by the
             // beginning of a name is not enough.
             write_file(g / "FLAG.DAT.1234.new", "half");
             write_file(g / "PIC1000.MI3", "not a name the player asks for");
             write_file(g / "STORY1.ADV", "nor this");
             // A folder, listed with a slash in the message. With the seven files above it makes
             // the eight entries the message counts.
             fs::create_directories(g / "CMakeFiles");
         },
         "site", 0,
         {"pack-game: left out 8 files the player does not load: .env, CMakeFiles/, FLAG.DAT.1234.new, Makefile, "
          "PIC1000.MI3, STORY1.ADV, cmake_install.cmake, notes.txt\n"},
         game_files, {".env", "Makefile", "cmake_install.cmake", "notes.txt", "FLAG.DAT.1234.new", "PIC1000.MI3", "STORY1.ADV"}},
        {"pack_follows_no_link_out_of_the_game",
         [](const fs::path& g, const fs::path& outside) {
             link_out(outside, g / "PIC001.MI3");
             fs::create_directories(g / "art");
             // The counterpart to the link out of the game: here the picture only moves to a
             // subfolder and the link stays inside the game, so PIC002.MI3 must be published.
             fs::rename(g / "PIC002.MI3", g / "art/two.mi3");
             fs::create_symlink("art/two.mi3", g / "PIC002.MI3");
         },
         "site", 0, {"pack-game: left out PIC001.MI3: a link out of the game folder"}, {"PIC002.MI3"}, {"PIC001.MI3"}},
        {"pack_of_a_fifo_and_a_3_gb_picture",
         [](const fs::path& g, const fs::path&) {
             fs::remove(g / "PIC003.MI3");
             ASSERT_EQ(mkfifo((g / "PIC003.MI3").c_str(), 0600), 0);
             // An endless wait and a huge read in one game folder: each file is named and left
             // out, and packing still succeeds with the rest.
             sparse_file(g / "PIC200.MI3", 3ull << 30);
         },
         "site", 0,
         {"pack-game: left out PIC003.MI3: not a regular file",
          "pack-game: left out PIC200.MI3: larger than the 64,000 bytes the player loads"},
         {"PIC000.MI3"}, {"PIC003.MI3", "PIC200.MI3"}},
        {"pack_cuts_music_to_what_the_player_reads",
         [](const fs::path& g, const fs::path&) { write_file(g / "BGM02.PAI", *read_file(g / "BGM02.PAI") + noise(20000, 3)); },
         "site", 0, {"pack-game: BGM02.PAI: only its first 16,384 bytes, all the player reads"}, {"BGM02.PAI"}, {}},
        {"pack_names_a_hostile_name_safely",
         [](const fs::path& g, const fs::path&) { write_file(g / "evil\x1b[2J", "x"); },
         "site", 0, {"evil\\x1B[2J"}, {}, {}},
        {"pack_into_the_game_folder", nullptr, "game", 1, {"lies inside the game folder"}, {}, {}},
        {"pack_inside_the_game_folder", nullptr, "game/site", 1, {"lies inside the game folder"}, {}, {}},
        {"pack_over_links_in_the_site",
         [](const fs::path& g, const fs::path& outside) {
             // link_out makes the site folder as well, so the pack tool meets an existing site
             // whose files are links. They must be replaced, as the check of every entry at the
             // end of the test shows.
             for (const char* n : {"quen.js", "game.data", "index.html", "quen-game.js"})
                 link_out(outside, g.parent_path() / "site" / n);
         },
         "site", 0, {}, game_files, {}},
    };
}

class PackBadInput : public ::testing::TestWithParam<PackRow> {};

TEST_P(PackBadInput, IsAnswered) {
    if (!can_pack()) GTEST_SKIP() << "no emscripten file packager or node";
    const PackRow& row = GetParam();
    fs::path dir = fs::path(::testing::TempDir()) / ("quen-pack-input-" + std::to_string(getpid()) + "-" + row.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "outside");
    // The web build in stand-in files: the pack tool only copies them.
    fs::path web = dir / "web", synth = web / "npm/node_modules/js-synthesizer/externals";
    fs::create_directories(web / "player");
    fs::create_directories(synth);
    for (const fs::path& f : {web / "player/quen.js", web / "player/quen.wasm", synth / "libfluidsynth-2.3.0.js",
                              synth / "LICENSE.fluidsynth.txt", dir / "font.sf2"})
        write_file(f, "stand-in");
    fs::create_directories(dir / "game");
    for (const auto& e : fs::directory_iterator(game_dir())) {
        std::string n = e.path().filename().string();
        // Only files named like game files are copied. Anything else in the build folder would be
        // added to the "left out" message and upset the exact list of eight that the first row
        // expects.
        bool game_file = n.starts_with("STORY") || n.starts_with("PIC") || n.starts_with("BGM") || n == "GAME.INF";
        if (e.is_regular_file() && game_file) fs::copy_file(e.path(), dir / "game" / n);
    }
    write_file(dir / "game/FLAG.DAT", flag_pattern());
    if (row.spoil) row.spoil(dir / "game", dir / "outside");
    const auto outside_before = snapshot(dir / "outside");

    // bash is the program here and the script its first argument. run_quen clears QUEN_SOUNDFONT,
    // so the font has to be given again. The game and the output are relative to the row's folder,
    // where the script starts.
    Outcome o = run_quen(dir, {{"QUEN_SOUNDFONT", (dir / "font.sf2").string()}},
                         {std::string(QUEN_SOURCE_DIR) + "/tools/web/pack-game.sh", "--web", web.string(), "game", row.out},
                         "/bin/bash");
    ASSERT_FALSE(o.hung) << "no end within " << kTimeLimitSeconds << " s\n" << o.err.substr(0, 2000);
    // Also catches a run killed by a signal, whose status stays -1.
    EXPECT_EQ(o.status, row.status) << o.err.substr(0, 2000);
    for (const std::string& m : row.said) EXPECT_NE(o.err.find(m), std::string::npos) << m << "\n" << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << "a raw escape on the terminal";
    EXPECT_LE(o.peak_kb, kMemoryLimitKb);
    EXPECT_EQ(snapshot(dir / "outside"), outside_before) << "written outside the site";
    if (row.status != 0) {
        // Refusing is not enough: the two refused rows must also leave the game folder without a
        // site folder or a packed file.
        EXPECT_FALSE(fs::exists(dir / "game/site")) << "made a site inside the game";
        EXPECT_FALSE(fs::exists(dir / "game/game.data")) << "made a site inside the game";
    } else {
        // The names packed are read from game.js, which lists them as "/game/NAME". A missing
        // loader reads as empty text, so each name that should be published is then reported.
        std::string loader = read_file(dir / row.out / "game.js").value_or("");
        for (const std::string& n : row.published)
            EXPECT_NE(loader.find("\"/game/" + n + "\""), std::string::npos) << n << " not published";
        // The closing quote is part of the search. Without it FLAG.DAT would be found inside
        // FLAG.DAT.1234.new, and a shorter name could pass for a longer one.
        for (const std::string& n : row.left_out)
            EXPECT_EQ(loader.find("\"/game/" + n + "\""), std::string::npos) << n << " published";
        // Looks at each entry itself and not at what a link points to, so a link that survived in
        // the site fails here. So would a subfolder: the site is expected to be flat.
        for (const auto& e : fs::directory_iterator(dir / row.out))
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << e.path();
    }
    if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, PackBadInput, ::testing::ValuesIn(pack_rows()),
                         [](const ::testing::TestParamInfo<PackRow>& i) { return std::string(i.param.name); });
