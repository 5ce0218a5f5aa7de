// The program's entry: the command line, the flag reset and the play loop.
#include "shell/entry.h"

#include <cstring>

#include "hw.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "shell/flags.h"
#include "shell/machine_state.h"
#include "shell/saved_state.h"
#include "shell/title_menu.h"

namespace {

// QUIRK: "invarid" and "messgae" are the program's own spelling; they stay as they are.
constexpr const char* kUsage =
    "Usage:   quen [[/i]|[/?]]\n"
    "Options: /i ... initialize flag data.\n"
    "         /? ... display this messgae.\n";
constexpr const char* kInvalidOption = "invarid option. \n";
constexpr const char* kResetStart = "フラグデータの初期化を行います。\n";
constexpr const char* kResetDone = "フラグデータは初期化されました。\n";

// Text to the standard output through DOS, which shows it in the terminal's character set.
void print(const char* text) { machine().dos_write(pc98::Machine::kDosStdout, text, std::strlen(text)); }

void play_story(StoryNumber n, bool with_flags) {
    // A loaded state has the flags and the story of its own.
    if (!resuming()) {
        if (with_flags) load_flags();
        load_story(n);
        ScriptPos = 0;
    }
    run_script();
    if (with_flags) save_flags();
}

// Plays an entry of the title menu; false for the one that ends the game.
bool play_entry(int16_t entry) {
    struct Playing {
        explicit Playing(int16_t e) { PlayingEntry = e; }
        ~Playing() { PlayingEntry = 0; }
    } playing(entry);
    switch (entry) {
    case 1: play_story(1, true); break;
    case 2: play_story(2, true); break;
    case 3: play_story(3, true); break;
    case 4: play_story(4, false); break;  // the notices never touch the flag file
    case 5: play_story(5, true); break;
    case 6: return false;
    default: break;  // the title menu again
    }
    return true;
}

}  // namespace

int player_main(int argc, char** argv) {
    bool reset_request = false;
    // From the last argument to the first: the last "/?" or invalid one decides.
    for (int i = argc - 1; i >= 1; --i) {
        if (std::strcmp(argv[i], "/?") == 0) {
            print(kUsage);
            return 0;
        }
        if (std::strcmp(argv[i], "/i") == 0) {
            reset_request = true;
            continue;
        }
        print(kInvalidOption);
        return 2;  // the message as it always was, but a status that says the line was wrong
    }

    if (reset_request) {
        // The machine is left alone on this path: no display mode, hook, mouse or memory.
        print(kResetStart);
        reset_flag_file();
        print(kResetDone);
        return 0;
    }

    machine_start();
    machine().set_program(&saved_state_program());
    struct Detach {
        ~Detach() { machine().set_program(nullptr); }
    } detach;
    bool running = true;
    while (running) {
        // A state loaded at any wait leaves the calls under way and comes back here, to make them
        // again up to its wait.
        try {
            bool in_story = resuming() && resumed_entry() != 0;
            running = play_entry(in_story ? resumed_entry() : run_title_menu());
        } catch (const StateRestored&) {
        }
    }
    machine_stop();
    return 0;
}
