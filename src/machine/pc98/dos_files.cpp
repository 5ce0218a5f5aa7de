// DOS file access: names of the current directory, found whatever their case on disk, as DOS
// did. Only plain names are accepted: no drive, no directory.
#include <cctype>
#include <filesystem>
#include <string>

#include "pc98/machine.h"

namespace pc98 {

namespace {
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
bool plain_name(const char* name) {
    std::string s(name);
    return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string::npos;
}
}  // namespace

std::string Machine::dos_path(const char* name) const {
    std::error_code ec;
    std::string want = upper(name);
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) {
        std::string n = e.path().filename().string();
        if (upper(n) == want) return n;
    }
    return name;
}

FILE* Machine::dos_fopen(const char* name, const char* mode) {
    if (!plain_name(name)) return nullptr;
    std::string path = dos_path(name);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return nullptr;
    FILE* f = std::fopen(path.c_str(), mode);
    if (f && mode[0] == 'r') {
        uint64_t size = std::filesystem::file_size(path, ec);
        last_opened_ = {name, ec ? 0 : size, last_opened_.serial + 1};
    }
    return f;
}

}  // namespace pc98
