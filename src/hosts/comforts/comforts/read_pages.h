// The pages a player has read, for skipping only what was read: a page is read once its wait
// was reached. Kept per game in its states folder ("read-pages"), so that it outlasts the run.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace host {

class ReadPages {
public:
    // The file of the game's read pages; "" keeps them in memory only.
    explicit ReadPages(std::string path = "") : path_(std::move(path)) {}

    // Whether the page at this wait position was read before; then marks it read (written to
    // the file at once when it is new).
    bool visit(uint64_t position);
    bool read(uint64_t position);
    size_t size();

private:
    void load();
    void store() const;
    std::string path_;
    bool loaded_ = false;
    std::set<uint64_t> read_;
};

}  // namespace host
