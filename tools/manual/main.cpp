// quen_manual_page: one page of the manual's web site, from the HTML that cmark-gfm made of its
// source.
//   quen_manual_page FRAGMENT.html SOURCE OUT.html SOURCE=LABEL...
// SOURCE is the page's Markdown source relative to the site's root (README.md, doc/player.md);
// the SOURCE=LABEL pairs are the site's pages, in the order of the list at the top of each page.
#include <fstream>
#include <iostream>
#include <sstream>

#include "page.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: quen_manual_page FRAGMENT.html SOURCE OUT.html SOURCE=LABEL...\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "quen_manual_page: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream fragment;
    fragment << in.rdbuf();
    std::vector<manual::NavEntry> nav;
    for (int i = 4; i < argc; ++i) {
        std::string pair = argv[i];
        size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            std::cerr << "quen_manual_page: " << pair << ": write SOURCE=LABEL\n";
            return 2;
        }
        nav.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << manual::make_page(fragment.str(), argv[2], nav);
    out.close();
    if (!out) {
        std::cerr << "quen_manual_page: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
