// quen-story: compiles story sources into the files the player loads, decompiles them, and checks
// sources for what an author wants to know before playing.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "story_compiler.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: quen-story compile SOURCE... [-o DIR]\n"
                 "       quen-story decompile STORYnn.ADV [-o FILE]\n"
                 "       quen-story check SOURCE...\n";
    return 2;
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return !f.bad();
}

// Writes through a temporary file and a rename, so a failed write leaves no half file.
bool write_file(const fs::path& p, const void* data, size_t n) {
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(static_cast<const char*>(data), std::streamsize(n));
        f.flush();
        if (!f) {
            f.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
}

// The same name with another extension, found whatever its case.
fs::path sibling(const fs::path& adv, const std::string& ext) {
    fs::path dir = adv.parent_path().empty() ? fs::path(".") : adv.parent_path();
    std::string want = adv.stem().string() + ext;
    auto upper = [](std::string s) {
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (upper(e.path().filename().string()) == upper(want)) return e.path();
    return dir / want;
}

struct Args {
    std::vector<std::string> inputs;
    std::string out;
    bool ok = true;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "-o") {
            if (i + 1 >= argc || !a.out.empty()) a.ok = false;
            else a.out = argv[++i];
        } else {
            a.inputs.push_back(s);
        }
    }
    if (a.inputs.empty()) a.ok = false;
    return a;
}

int compile_or_check(const Args& a, bool check) {
    std::vector<story::Source> sources;
    bool failed = false;
    for (const std::string& in : a.inputs) {
        std::string text;
        if (!read_file(in, text)) {
            std::cerr << in << ": error: cannot read the file\n";
            return 1;
        }
        sources.push_back(story::Source{in, std::move(text)});
    }
    // Together, so that a story reached by @story sets its text from where the other left it.
    std::vector<story::CompileResult> results = story::compile_together(sources, check);
    for (const auto& r : results) {
        for (const auto& d : r.diagnostics) std::cerr << story::format(d) << "\n";
        if (!r.ok()) failed = true;
    }
    // Two sources of one number would overwrite each other's files.
    for (size_t i = 0; i < results.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (results[i].ok() && results[j].ok() &&
                results[i].story.number == results[j].story.number) {
                std::cerr << a.inputs[i] << ":1:1: error: story " << results[i].story.number
                          << " is also declared by " << a.inputs[j]
                          << ": give each source its own @story_number\n";
                failed = true;
            }
    if (check) {
        for (const auto& d : story::check_story_changes(results)) std::cerr << story::format(d) << "\n";
        // The game folder's build names a source storyNN.story after the number it declares.
        for (size_t i = 0; i < results.size(); ++i) {
            std::string stem = fs::path(a.inputs[i]).stem().string();
            for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (stem.size() < 6 || stem.rfind("story", 0) != 0 ||
                stem.find_first_not_of("0123456789", 5) != std::string::npos)
                continue;
            int named = std::stoi(stem.substr(5));
            if (results[i].ok() && named != results[i].story.number)
                std::cerr << a.inputs[i] << ":1:1: warning: the file is named for story " << named
                          << " but declares @story_number " << results[i].story.number
                          << ": rename the file or change the number\n";
        }
        return failed ? 1 : 0;
    }
    if (failed) return 1;
    fs::path dir = a.out.empty() ? fs::path(".") : fs::path(a.out);
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const auto& r : results) {
        fs::path adv = dir / story::adv_name(r.story.number);
        fs::path idx = dir / story::idx_name(r.story.number);
        if (!write_file(adv, r.story.adv.data(), r.story.adv.size()) ||
            !write_file(idx, r.story.idx.data(), r.story.idx.size())) {
            std::cerr << adv.string() << ": error: cannot write the story files\n";
            return 1;
        }
    }
    return 0;
}

int decompile(const Args& a) {
    if (a.inputs.size() != 1) return usage();
    fs::path adv_path = a.inputs[0];
    std::string stem = adv_path.stem().string();
    size_t d = stem.find_first_of("0123456789");
    int number = -1;
    if (d != std::string::npos && stem.find_first_not_of("0123456789", d) == std::string::npos &&
        stem.size() - d <= 3)
        number = std::stoi(stem.substr(d));
    if (number < 0 || number > 255) {
        std::cerr << adv_path.string() << ": error: the story number is taken from the name "
                     "STORYnn.ADV; rename the file\n";
        return 1;
    }
    std::string adv, idx;
    fs::path idx_path = sibling(adv_path, ".IDX");
    if (!read_file(adv_path, adv)) {
        std::cerr << adv_path.string() << ": error: cannot read the file\n";
        return 1;
    }
    if (!read_file(idx_path, idx)) {
        std::cerr << idx_path.string() << ": error: cannot read the label table\n";
        return 1;
    }
    std::string src;
    try {
        auto bytes = [](const std::string& s) {
            return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        };
        src = story::decompile(bytes(adv), bytes(idx), number);
    } catch (const std::exception& e) {
        std::cerr << adv_path.string() << ": error: " << e.what() << "\n";
        return 1;
    }
    if (a.out.empty()) {
        std::cout << src;
        return std::cout.good() ? 0 : 1;
    }
    if (!write_file(a.out, src.data(), src.size())) {
        std::cerr << a.out << ": error: cannot write the file\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    Args a = parse(argc, argv);
    if (!a.ok) return usage();
    if (cmd == "compile") return compile_or_check(a, false);
    if (cmd == "check") {
        if (!a.out.empty()) return usage();
        return compile_or_check(a, true);
    }
    if (cmd == "decompile") return decompile(a);
    return usage();
}
