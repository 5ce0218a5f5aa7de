// DOS files of the machine: names found in the game folder whatever their case, never in the
// process's current folder, and files written through handles committed whole on close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/headless_host.h"
#include "pc98/machine.h"
#include "support/game_folder.h"

namespace {

using testing_support::GameFolder;

class DosFilesTest : public ::testing::Test {
protected:
    GameFolder game{"dos-files", ::testing::TempDir()};
    host::HeadlessHost host{nullptr, ""};
    pc98::MachineConfig cfg() {
        pc98::MachineConfig c = game.config();
        c.music = false;
        return c;
    }
    std::string read_all(FILE* f) {
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
        std::fclose(f);
        return s;
    }
};

TEST_F(DosFilesTest, NamesAreFoundInTheGameFolderWhateverTheirCase) {
    pc98::Machine m(host, cfg());
    ASSERT_TRUE(game.write("Story01.Adv", "in the folder"));
    FILE* f = m.dos_fopen("STORY01.ADV", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "in the folder");
    EXPECT_EQ(m.dos_path("STORY01.ADV"), (game / "Story01.Adv").string());
    EXPECT_EQ(m.dos_path("NEW.DAT"), (game / "NEW.DAT").string());
    // A file of the current folder is not one of the game's.
    std::string here = "DOSFILES-" + std::to_string(::getpid()) + ".TMP";
    std::FILE* h = std::fopen(here.c_str(), "wb");
    ASSERT_NE(h, nullptr);
    std::fclose(h);
    EXPECT_EQ(m.dos_fopen(here.c_str(), "rb"), nullptr);
    std::filesystem::remove(here);
    for (const char* bad : {"", ".", "..", "../x", "a/b", "C:X", "a\\b"}) EXPECT_EQ(m.dos_fopen(bad, "rb"), nullptr) << bad;
}

TEST_F(DosFilesTest, AWrittenFileTakesItsNameOnlyWhenClosed) {
    ASSERT_TRUE(game.write("flag.dat", "old"));
    {
        pc98::Machine m(host, cfg());
        int h = m.dos_create("FLAG.DAT");
        ASSERT_GE(h, 5);
        EXPECT_TRUE(m.dos_write(h, "ne", 2));
        EXPECT_TRUE(m.dos_write(h, "w", 1));
        EXPECT_EQ(game.read("flag.dat"), "old");
        EXPECT_TRUE(m.dos_close(h));
        EXPECT_EQ(game.read("flag.dat"), "new");
        EXPECT_FALSE(m.dos_close(h));
        EXPECT_FALSE(m.dos_write(h, "x", 1));
        EXPECT_FALSE(m.dos_write(99, "x", 1));
        EXPECT_EQ(m.dos_create("../FLAG.DAT"), -1);
        // A handle never closed leaves the old file and no temporary one.
        h = m.dos_create("FLAG.DAT");
        ASSERT_GE(h, 5);
        EXPECT_TRUE(m.dos_write(h, "lost", 4));
    }
    EXPECT_EQ(game.read("flag.dat"), "new");
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(game.path())) {
        ++files;
        EXPECT_EQ(e.path().filename(), "flag.dat");
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
