// GAME.INF: a game's title, name and records, written by quen-game and read back by the hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <string>

#include "game/game_info.h"
#include "shell/player_process.h"

namespace {

using gameinfo::GameInfo;
using gameinfo::Record;

TEST(GameInfo, WhatIsWrittenReadsBack) {
    GameInfo info;
    info.title = "汐見町の夏 — a summer";
    info.name = "quen-demo";
    // One record spans several flags and the other starts and ends on flag 20, so both shapes and
    // both kinds make the round trip.
    info.records = {{10, 16, Record::Kind::bits}, {20, 20, Record::Kind::max}};
    std::string why;
    auto back = gameinfo::parse(gameinfo::format(info), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(*back, info);
    // With nothing set, the text is the heading comment alone: no empty title, name or record
    // lines.
    EXPECT_EQ(gameinfo::format(GameInfo{}), "# Made by quen-game from game.quen: what the game says of itself.\n");
}

TEST(GameInfo, BadLinesAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        const char* why;  // a part of the reason
    } cases[] = {
        {"name ../up\n", "line 1: a name is"},
        {"# c\nname a b\n", "line 2: a name is"},
        {"name \n", "a name is"},
        {"record 256 bits\n", "flags from 0 to 255"},
        {"record 9-3 bits\n", "flags from 0 to 255"},
        {"record 3 sum\n", "\"bits\""},
        {"record -3 bits\n", "flags from 0 to 255"},
        {"title \xff\xfe\n", "UTF-8"},
        {"colour red\n", "unknown setting \"colour\""},
    };
    // The reason starts empty for each case, so a message left by an earlier one cannot match. A
    // reversed range such as 9-3 gets the same reason as 256, which is out of range.
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(gameinfo::parse(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " -> " << why;
    }
    // Accepted input: CRLF line ends, a blank line, an indented comment and the widest range,
    // 0-255. The title loses its outer spaces but keeps the two inside.
    std::string why;
    auto ok = gameinfo::parse("\r\n  # only a comment\r\ntitle  Two  words \r\nrecord 0-255 max\n", why);
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(ok->title, "Two  words");
    EXPECT_EQ(ok->records, (std::vector<Record>{{0, 255, Record::Kind::max}}));
}

TEST(GameInfo, ReadFindsTheFileWhateverItsCaseAndRefusesAFifo) {
    namespace fs = std::filesystem;
    fs::path d = shell_test::fresh_dir("game-info");
    std::string why;
    // An absent file and a refused one both give no result; only the empty reason tells them
    // apart.
    EXPECT_FALSE(gameinfo::read(d.string(), why));
    EXPECT_EQ(why, "");  // no file: a game all the same
    shell_test::write_file(d / "game.inf", "name lower\n");
    auto info = gameinfo::read(d.string(), why);
    ASSERT_TRUE(info) << why;
    EXPECT_EQ(info->name, "lower");
    fs::remove(d / "game.inf");
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo((d / "GAME.INF").c_str(), 0600), 0);
    EXPECT_FALSE(gameinfo::read(d.string(), why));
    EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
}

}  // namespace
