// DOS console output: what the program writes to its standard output reaches the terminal as text
// in the character set of the user's locale.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>

#include "pc98/machine.h"

namespace pc98 {

namespace {
// The character set that the user's locale names, from the environment.
std::string locale_codeset() {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::string codeset;
    if (std::setlocale(LC_CTYPE, "")) codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    return codeset;
}

// Converts UTF-8 text to the given character set; false if it cannot hold all of it.
bool convert(const std::string& codeset, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) return false;
    std::string src_buf = in;
    char* src = src_buf.data();
    size_t src_left = src_buf.size();
    std::string buf(in.size() * 4 + 16, char(0));
    char* dst = buf.data();
    size_t dst_left = buf.size();
    bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1) && src_left == 0 &&
              iconv(cd, nullptr, nullptr, &dst, &dst_left) != size_t(-1);
    iconv_close(cd);
    if (ok) out.assign(buf.data(), buf.size() - dst_left);
    return ok;
}
}  // namespace

// Plain ASCII goes out as it is. Other text is converted, and stays UTF-8 unless the locale names
// another character set that can hold it.
void Machine::dos_console_write(const char* data, size_t n) {
    std::string text(data, n);
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
        std::string codeset = locale_codeset(), converted;
        if (!codeset.empty() && codeset != "UTF-8" && convert(codeset, text, converted)) text = converted;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace pc98
