// State files and the game they belong to: what the fingerprint covers, states of earlier
// versions, the folder of a game's states, and the slot screen's word on a slot it cannot load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/game_home.h"
#include "comforts/state_file.h"
#include "comforts/state_slots.h"

namespace {

namespace fs = std::filesystem;

fs::path fresh(const std::string& name) {
    fs::path d = fs::path(::testing::TempDir()) / ("quen-state-file-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Sets an environment variable for the life of the object.
struct Env {
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

// A small game folder: the files a fingerprint may look at, with contents of no meaning.
fs::path small_game(const std::string& name) {
    fs::path d = fresh(name) / "game";
    for (const char* f : {"STORY01.ADV", "STORY01.IDX", "PIC000.MI3", "BGM01.PAI"}) write(d / f, std::string("content of ") + f);
    return d;
}

TEST(GameFingerprint, CoversEveryFileThePlayerCanLoadByItsNames) {
    struct Case {
        const char* file;
        bool counts;
    } cases[] = {
        {"STORY01.ADV", true},  {"STORY01.IDX", true}, {"STORY00.ADV", true},  {"STORY255.IDX", true},
        {"story02.adv", true},  {"PIC000.MI3", true},  {"PIC255.MI3", true},   {"BGM01.PAI", true},
        {"BGM99.PAI", true},    {"BGM100.PAI", true},  {"BGM255.PAI", true},   {"FLAG.DAT", false},
        {"GAME.INF", false},    {"BGM00.PAI", false},  {"STORY1.ADV", false},  {"STORY256.ADV", false},
        {"PIC1000.MI3", false}, {"PIC01.MI3", false},  {"STORY001.ADV", false}, {"README.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path d = small_game(c.file);
        uint64_t before = host::game_fingerprint(d.string());
        write(d / c.file, std::string(c.file) + " changed");
        EXPECT_EQ(host::game_fingerprint(d.string()) != before, c.counts);
    }
}

// Past the bytes the player can use of a file only its size counts, so a huge file is never read.
TEST(GameFingerprint, ReadsOnlyWhatThePlayerCanUse) {
    fs::path d = small_game("usable");
    std::string music(20000, 'm');
    write(d / "BGM02.PAI", music);
    uint64_t before = host::game_fingerprint(d.string());
    music[19000] = 'x';  // past the music buffer's 16,384 bytes
    write(d / "BGM02.PAI", music);
    EXPECT_EQ(host::game_fingerprint(d.string()), before);
    music[100] = 'x';
    write(d / "BGM02.PAI", music);
    EXPECT_NE(host::game_fingerprint(d.string()), before);
    before = host::game_fingerprint(d.string());
    write(d / "BGM02.PAI", music + "y");
    EXPECT_NE(host::game_fingerprint(d.string()), before);
    // A picture of 3 GB (sparse) and a FIFO in place of a story: answered at once.
    write(d / "PIC200.MI3", "");
    fs::resize_file(d / "PIC200.MI3", 3ull << 30);
    ASSERT_EQ(mkfifo((d / "STORY09.ADV").c_str(), 0600), 0);
    EXPECT_NE(host::game_fingerprint(d.string()), before);
}

// The fingerprint earlier versions gave a game's files: pictures and music by their contents,
// the stories left out (their names were never recognised).
uint64_t earlier_fingerprint(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if ((n.size() == 10 && n.starts_with("PIC") && n.ends_with(".MI3")) ||
            (n.size() == 9 && n.starts_with("BGM") && n.ends_with(".PAI")))
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    for (const std::string& n : names) {
        mix(n.c_str(), n.size() + 1);
        std::string bytes = read(dir / n);
        mix(bytes.data(), bytes.size());
        uint64_t size = bytes.size();
        mix(&size, sizeof size);
    }
    return h;
}

host::StateFile a_state() {
    host::StateFile f;
    f.label = "story 01";
    f.saved_at = 1700000000;
    f.state = std::vector<uint8_t>(1000, 7);
    return f;
}

TEST(StateFile, StatesOfEarlierVersionsStillLoad) {
    fs::path d = small_game("earlier");
    std::vector<uint8_t> earlier = host::encode_state_file(a_state(), earlier_fingerprint(d));
    std::vector<uint8_t> now = host::encode_state_file(a_state(), host::game_fingerprint(d.string()));
    std::string why;
    EXPECT_TRUE(host::decode_state_file(earlier, host::GameCheck(d.string()), why)) << why;
    EXPECT_TRUE(host::decode_state_file(now, host::GameCheck(d.string()), why)) << why;
    // Another story: this version's fingerprint sees it; an earlier state never could.
    write(d / "STORY01.ADV", "another story");
    EXPECT_FALSE(host::decode_state_file(now, host::GameCheck(d.string()), why));
    EXPECT_EQ(why, "made for another game (the game's files are not the ones it was saved with)");
    EXPECT_TRUE(host::decode_state_file(earlier, host::GameCheck(d.string()), why)) << why;
    // Another picture: neither.
    write(d / "PIC000.MI3", "another picture");
    EXPECT_FALSE(host::decode_state_file(earlier, host::GameCheck(d.string()), why));
}

// States that earlier versions kept in the folder named after the game folder alone (shared by
// every game in a folder of that name) move into the game's own folder: this game's only.
TEST(StateFile, TheGamesFolderTakesItsStatesFromTheFolderEarlierVersionsShared) {
    fs::path root = fresh("adopt");
    Env data("XDG_DATA_HOME", (root / "data").string());
    fs::path d = small_game("adopt-game");
    fs::path other = small_game("adopt-other");
    write(other / "PIC000.MI3", "another game's picture");
    fs::path shared = root / "data" / "quen" / "game";
    auto put = [&](const char* name, uint64_t game) {
        std::vector<uint8_t> b = host::encode_state_file(a_state(), game);
        write(shared / name, std::string(b.begin(), b.end()));
    };
    put("slot1.state", earlier_fingerprint(d));
    put("slot2.state", earlier_fingerprint(other));
    put("quick.state", host::game_fingerprint(d.string()));
    write(shared / "slot3.state", "not a state");
    std::string why;
    testing::internal::CaptureStderr();
    std::string folder = host::states_folder(d.string(), why);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(folder, (root / "data" / "quen" / gameinfo::identity(d.string())).string()) << why;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "slot1.state"));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "quick.state"));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "slot2.state"));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "slot3.state"));
    EXPECT_EQ(said, "quen: 2 saved states of this game copied from '" + shared.string() + "' to '" + folder +
                        "', where its states are kept now\n");
    EXPECT_TRUE(fs::exists(shared / "slot1.state"));  // copied, not taken: it stays for an earlier version
}

TEST(StateFile, NoHomeIsNoFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* why;
    } cases[] = {
        {nullptr, nullptr, "no folder for saved states: neither XDG_DATA_HOME nor HOME is set"},
        {"rel/data", nullptr,
         "no folder for saved states: XDG_DATA_HOME is a relative path ('rel/data'), which does not count, and "
         "HOME is not set"},
        {nullptr, "home", "no folder for saved states: XDG_DATA_HOME is not set, and HOME is a relative path ('home')"},
        {"\x1b[2J", nullptr, "XDG_DATA_HOME is a relative path ('\\x1B[2J')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Env x("XDG_DATA_HOME", c.xdg ? c.xdg : ""), h("HOME", c.home ? c.home : "");
        if (!c.xdg) unsetenv("XDG_DATA_HOME");
        if (!c.home) unsetenv("HOME");
        std::string why;
        EXPECT_EQ(host::states_folder(small_game("no-home").string(), why), "");
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(host::state_path("game", "slot1.state", why), "");
        EXPECT_EQ(host::state_path("game", "./slot1.state", why), "./slot1.state");
    }
}

}  // namespace
