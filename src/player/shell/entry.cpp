// The program's entry: the command line, the flag reset and the play loop.
#include "shell/entry.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/interpreter.h"
#include "script/story.h"
#include "shell/flags.h"
#include "shell/machine_state.h"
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

// The character set that the user's locale names, from the environment.
std::string locale_codeset() {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::string codeset;
    if (std::setlocale(LC_CTYPE, "")) codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    return codeset;
}

// Converts UTF-8 text to the given character set; false if it cannot hold all of it.
bool convert(const std::string& codeset, const char* text, std::string& out) {
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) return false;
    std::string in(text);
    char* src = in.data();
    size_t src_left = in.size();
    std::string buf(in.size() * 4 + 16, '\0');
    char* dst = buf.data();
    size_t dst_left = buf.size();
    bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1) && src_left == 0 &&
              iconv(cd, nullptr, nullptr, &dst, &dst_left) != size_t(-1);
    iconv_close(cd);
    if (ok) out.assign(buf.data(), buf.size() - dst_left);
    return ok;
}

// The Japanese messages in the encoding of the user's locale, so that a terminal shows them as
// text: UTF-8 unless the locale names another character set that can hold them.
void print_japanese(const char* utf8) {
    std::string codeset = locale_codeset(), text;
    if (codeset.empty() || codeset == "UTF-8" || !convert(codeset, utf8, text)) text = utf8;
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void play_story(StoryNumber n, bool with_flags) {
    if (with_flags) load_flags();
    load_story(n);
    ScriptPos = 0;
    run_script();
    if (with_flags) save_flags();
}

}  // namespace

int player_main(int argc, char** argv) {
    bool reset_request = false;
    // From the last argument to the first: the last "/?" or invalid one decides.
    for (int i = argc - 1; i >= 1; --i) {
        if (std::strcmp(argv[i], "/?") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "/i") == 0) {
            reset_request = true;
            continue;
        }
        std::fputs(kInvalidOption, stdout);
        return 0;
    }

    if (reset_request) {
        // The machine is left alone on this path: no display mode, hook, mouse or memory.
        print_japanese(kResetStart);
        reset_flag_file();
        print_japanese(kResetDone);
        return 0;
    }

    machine_start();
    bool running = true;
    while (running) {
        switch (run_title_menu()) {
        case 1: play_story(1, true); break;
        case 2: play_story(2, true); break;
        case 3: play_story(3, true); break;
        case 4: play_story(4, false); break;  // the notices never touch the flag file
        case 5: play_story(5, true); break;
        case 6: running = false; break;
        default: break;  // the title menu again
        }
    }
    machine_stop();
    return 0;
}
