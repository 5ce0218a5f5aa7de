// The real player's command line: what it prints, its exit status and what becomes of FLAG.DAT.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/player_process.h"

namespace {

using shell_test::fresh_dir;
using shell_test::read_file;
using shell_test::run_player;
using shell_test::RunOptions;
using shell_test::write_file;

// QUIRK: the program's own spelling ("messgae", "invarid").
const std::string kUsage =
    "Usage:   quen [[/i]|[/?]]\n"
    "Options: /i ... initialize flag data.\n"
    "         /? ... display this messgae.\n";
const std::string kInvalid = "invarid option. \n";
const std::string kResetUtf8 =
    "\xE3\x83\x95\xE3\x83\xA9\xE3\x82\xB0\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\xAE"
    "\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE3\x82\x92\xE8\xA1\x8C\xE3\x81\x84\xE3\x81\xBE"
    "\xE3\x81\x99\xE3\x80\x82\n"  // フラグデータの初期化を行います。
    "\xE3\x83\x95\xE3\x83\xA9\xE3\x82\xB0\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\xAF"
    "\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE3\x81\x95\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x97"
    "\xE3\x81\x9F\xE3\x80\x82\n";  // フラグデータは初期化されました。
const std::string kResetFirstUtf8 = kResetUtf8.substr(0, kResetUtf8.find('\n') + 1);
const std::string kZeros(256, '\0');

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
    return s;
}

RunOptions c_locale() { return RunOptions{{{"LC_ALL", "C"}}, false, -1}; }

enum class Effect { Untouched, Zeroed };

struct LineCase {
    std::vector<std::string> args;
    const std::string* out;
    Effect flags;
};

TEST(CommandLine, EachLineGivesItsTextStatusAndFlagFileEffect) {
    const LineCase cases[] = {
        {{"/i"}, &kResetUtf8, Effect::Zeroed},
        {{"/i", "/i"}, &kResetUtf8, Effect::Zeroed},
        {{"/i", "/i", "/i"}, &kResetUtf8, Effect::Zeroed},
        {{"/?"}, &kUsage, Effect::Untouched},
        {{"/?", "/i"}, &kUsage, Effect::Untouched},  // the /i is seen first, the scan ends at /?
        {{"/i", "/?"}, &kUsage, Effect::Untouched},
        {{"/x", "/?"}, &kUsage, Effect::Untouched},  // the last argument is examined first
        {{"/?", "/x"}, &kInvalid, Effect::Untouched},
        {{"/i", "/I"}, &kInvalid, Effect::Untouched},
        {{"/I", "/i"}, &kInvalid, Effect::Untouched},  // the reset waits for the whole scan
        {{"/i", "/i", "x"}, &kInvalid, Effect::Untouched},
        {{"/I"}, &kInvalid, Effect::Untouched},
        {{"-i"}, &kInvalid, Effect::Untouched},
        {{"i"}, &kInvalid, Effect::Untouched},
        {{"-?"}, &kInvalid, Effect::Untouched},
        {{"/ii"}, &kInvalid, Effect::Untouched},
        {{"/i "}, &kInvalid, Effect::Untouched},
        {{"/?x"}, &kInvalid, Effect::Untouched},
        {{"/??"}, &kInvalid, Effect::Untouched},
        {{"/"}, &kInvalid, Effect::Untouched},
        {{""}, &kInvalid, Effect::Untouched},
        {{"/h"}, &kInvalid, Effect::Untouched},
    };
    for (const LineCase& c : cases) {
        for (bool existing : {false, true}) {
            std::string line;
            for (const auto& a : c.args) line += "[" + a + "]";
            SCOPED_TRACE(line + (existing ? " with FLAG.DAT" : " without FLAG.DAT"));
            auto dir = fresh_dir("line");
            std::string before = pattern(256);
            if (existing) write_file(dir / "FLAG.DAT", before);
            auto r = run_player(dir, c.args, c_locale());
            EXPECT_EQ(r.out, *c.out);
            EXPECT_EQ(r.err, "");
            // An invalid option keeps its message but no longer reports success; the usage
            // text and the reset still end with 0.
            EXPECT_EQ(r.status, c.out == &kInvalid ? 2 : 0);
            auto after = read_file(dir / "FLAG.DAT");
            if (c.flags == Effect::Zeroed) {
                EXPECT_EQ(after, kZeros);
            } else if (existing) {
                EXPECT_EQ(after, before);
            } else {
                EXPECT_FALSE(after.has_value());
            }
            // Nothing else is left in the directory.
            int entries = 0;
            for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename() != "FLAG.DAT";
            EXPECT_EQ(entries, 0);
        }
    }
}

TEST(CommandLine, ResetRewritesShortLongAndDifferentlyCasedFiles) {
    for (size_t n : {size_t(0), size_t(10), size_t(300), size_t(70000)}) {
        auto dir = fresh_dir("reset-sizes");
        write_file(dir / "flag.dat", pattern(n));  // DOS names match whatever their case
        auto r = run_player(dir, {"/i"}, c_locale());
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(read_file(dir / "flag.dat"), kZeros) << n;
        EXPECT_FALSE(std::filesystem::exists(dir / "FLAG.DAT") && !std::filesystem::equivalent(dir / "FLAG.DAT", dir / "flag.dat"));
    }
}

TEST(CommandLine, ResetKeepsTheFileOwnerAndPermissions) {
    auto dir = fresh_dir("reset-mode");
    write_file(dir / "FLAG.DAT", pattern(256));
    ::chmod((dir / "FLAG.DAT").c_str(), 0640);
    // Owned by another user: a run by root (which tests are) must not take the file over.
    bool root = getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "FLAG.DAT").c_str(), shell_test::kNobody, shell_test::kNobody), 0);
    }
    ASSERT_EQ(run_player(dir, {"/i"}, c_locale()).status, 0);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "FLAG.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, shell_test::kNobody);
        EXPECT_EQ(st.st_gid, shell_test::kNobody);
    }
}

// The reset's failures: the first line is printed, then the fatal message with status 1; the old
// file stays as it was.
struct ResetFailure {
    const char* name;
    void (*prepare)(const std::filesystem::path& dir);
    RunOptions opt;
    bool old_file;  // an old FLAG.DAT that must stay as it was
};

TEST(CommandLine, ResetThatCannotWritePrintsTheFatalMessageAndLeavesTheOldFile) {
    const ResetFailure cases[] = {
        // A directory where the file should be: no one, root included, can replace it.
        {"FLAG.DAT is a directory", [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "FLAG.DAT"); },
         c_locale(), false},
        // A directory the player may not write to (it runs as an unprivileged user here).
        {"read-only directory, no file", [](const std::filesystem::path&) {}, RunOptions{{{"LC_ALL", "C"}}, true, -1}, false},
        {"read-only directory, old file", [](const std::filesystem::path& d) { write_file(d / "FLAG.DAT", pattern(256)); },
         RunOptions{{{"LC_ALL", "C"}}, true, -1}, true},
        // A full disk: the new file cannot take the 256 bytes.
        {"full disk", [](const std::filesystem::path& d) { write_file(d / "FLAG.DAT", pattern(256)); },
         RunOptions{{{"LC_ALL", "C"}}, false, 100}, true},
    };
    std::string skipped;
    for (const ResetFailure& c : cases) {
        if (c.opt.as_unprivileged_user && !shell_test::other_user_available()) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
            continue;
        }
        SCOPED_TRACE(c.name);
        auto dir = fresh_dir("reset-fail");
        c.prepare(dir);
        auto r = run_player(dir, {"/i"}, c.opt);
        EXPECT_EQ(r.out, kResetFirstUtf8);
        // The message, then the line that names the file and its folder.
        const std::string message = "Flag file can not write open.(0)\r\n";
        EXPECT_EQ(r.err.substr(0, message.size()), message);
        EXPECT_EQ(r.err.substr(message.size()).rfind("quen: FLAG.DAT in " + dir.string() + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.status, 1);
        if (c.old_file) {
            EXPECT_EQ(read_file(dir / "FLAG.DAT"), pattern(256));
        }
        // No half-written file is left behind.
        for (auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(e.path().filename(), "FLAG.DAT");
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped << ": " << shell_test::kNeedsOtherUser;
}

// The two Japanese lines follow the user's locale. The locales are compiled into a private
// directory, so the test needs no system locale but Debian's locale sources.
class LocaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::filesystem::path(fresh_dir("locales"));
        std::string d = dir_->string();
        ok_ = std::system(("localedef -i ja_JP -f EUC-JP " + d + "/ja_JP.EUC-JP >/dev/null 2>&1 && "
                           "localedef -i en_US -f ISO-8859-1 " + d + "/en_US.ISO-8859-1 >/dev/null 2>&1")
                              .c_str()) == 0;
    }
    static std::filesystem::path* dir_;
    static bool ok_;
};
std::filesystem::path* LocaleTest::dir_ = nullptr;
bool LocaleTest::ok_ = false;

TEST_F(LocaleTest, JapaneseLinesAreInTheLocaleEncodingOrUtf8) {
    if (!ok_) GTEST_SKIP() << "localedef could not build the test locales (package locales)";
    const std::string euc =
        "\xA5\xD5\xA5\xE9\xA5\xB0\xA5\xC7\xA1\xBC\xA5\xBF\xA4\xCE\xBD\xE9\xB4\xFC\xB2\xBD\xA4\xF2"
        "\xB9\xD4\xA4\xA4\xA4\xDE\xA4\xB9\xA1\xA3\n"
        "\xA5\xD5\xA5\xE9\xA5\xB0\xA5\xC7\xA1\xBC\xA5\xBF\xA4\xCF\xBD\xE9\xB4\xFC\xB2\xBD\xA4\xB5"
        "\xA4\xEC\xA4\xDE\xA4\xB7\xA4\xBF\xA1\xA3\n";
    struct Case { std::vector<std::pair<std::string, std::string>> env; const std::string* out; };
    const Case cases[] = {
        {{{"LC_ALL", "ja_JP.EUC-JP"}}, &euc},
        {{{"LANG", "ja_JP.EUC-JP"}}, &euc},
        {{{"LC_ALL", "C.UTF-8"}}, &kResetUtf8},
        // Latin-1 cannot hold Japanese, nor ASCII: UTF-8 then.
        {{{"LC_ALL", "en_US.ISO-8859-1"}}, &kResetUtf8},
        {{{"LC_ALL", "C"}}, &kResetUtf8},
        {{{"LC_ALL", "xx_XX.NOSUCH"}}, &kResetUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0].first + "=" + c.env[0].second);
        auto dir = fresh_dir("locale-run");
        RunOptions opt;
        opt.env = c.env;
        opt.env.push_back({"LOCPATH", dir_->string()});
        if (c.env[0].first != "LC_ALL") opt.env.push_back({"LC_ALL", ""});
        auto r = run_player(dir, {"/i"}, opt);
        EXPECT_EQ(r.out, *c.out);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
