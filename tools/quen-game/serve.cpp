// quen-game serve: the project's game in a web page, for an author working in a browser. A small
// HTTP server on this machine only (127.0.0.1) serves the web player of a packed site (the demo's
// by default) with the project's game folder as it is now, and tells the page of each build on
// an event stream (Server-Sent Events); the page puts the changed files in place and hands the
// build's message to the player, which reloads as the window does.
#include "serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>

#include "files/bounded_read.h"
#include "game/game_info.h"
#include "watch.h"

namespace fs = std::filesystem;

namespace quengame {

namespace {

// The page's loader of the watched game: before the player starts, the game folder's files and
// the SoundFont are fetched from the server into the player's /game and /sf.
const char* kGameLoader = R"JS(// The game of quen-game serve, fetched into the player's files before it starts.
(function () {
  "use strict";
  var config = window.QuenGame, game = window.quenGame;
  config.preRun = [].concat(config.preRun || []);
  config.preRun.push(function (m) {
    ["/game", "/sf"].forEach(function (d) { try { m.FS.mkdir(d); } catch (e) {} });
    m.addRunDependency("quen-served-game");
    var files = game.files.map(function (f) { return ["game/" + f, "/game/" + f]; });
    files.push(["sf/TimGM6mb.sf2", "/sf/TimGM6mb.sf2"]);
    Promise.all(files.map(function (f) {
      return fetch(f[0], { cache: "no-store" }).then(function (r) {
        if (!r.ok) throw new Error(f[0] + ": " + r.status);
        return r.arrayBuffer();
      }).then(function (b) { m.FS.writeFile(f[1], new Uint8Array(b)); });
    })).catch(function (e) { console.error("quen: " + e.message); })
      .then(function () { m.removeRunDependency("quen-served-game"); });
  });
})();
)JS";

// The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
// char can hold, such as the bytes of a UTF-8 name.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The files of a game folder the player reads, and the most of each it reads.
size_t game_file_limit(const std::string& name) {
    // Returns 0 for a name the player does not read, so callers use the result both as a filter
    // and as a read limit. The length, the fixed letters and the digits together account for the
    // whole name: STORY01.ADV is 5 + 2 + 4 = 11 characters. A name with a slash or ".." therefore
    // gets 0, and the /game/ branch of the server relies on that.
    const std::string n = upper(name);
    auto digits = [&](size_t from, size_t count) {
        if (n.size() < from + count) return false;
        for (size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
        return true;
    };
    if (n.size() == 11 && n.rfind("STORY", 0) == 0 && digits(5, 2) && n.ends_with(".ADV")) return 64000;
    if (n.size() == 11 && n.rfind("STORY", 0) == 0 && digits(5, 2) && n.ends_with(".IDX")) return 2048;
    if (n.size() == 10 && n.rfind("PIC", 0) == 0 && digits(3, 3) && n.ends_with(".MI3")) return 64000;
    if (n.size() == 9 && n.rfind("BGM", 0) == 0 && digits(3, 2) && n.ends_with(".PAI")) return 16384;
    if (n == "FLAG.DAT") return 256;
    if (n == "GAME.INF") return 65536;
    return 0;
}

std::string json_string(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') o += '\\', o += char(c);
        else if (c < 0x20 || c == '<') {
            char b[8];
            // The escape is six characters and a terminating zero, which fits the eight bytes of
            // b.
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

// The match is by case, and game files such as PIC001.MI3 fall through to the byte stream type.
// Browsers compile WebAssembly while it streams in only when it comes as application/wasm.
const char* type_of(const std::string& name) {
    auto ends = [&](const char* e) { return name.size() >= std::strlen(e) && name.ends_with(e); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".wasm")) return "application/wasm";
    if (ends(".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Builds a whole answer in one string; body may hold zero bytes, since its length comes from
// size(). no-store makes the page fetch again what a build has changed, and "Connection: close"
// matches the loop in serve, which closes the socket after such an answer.
std::string response(int status, const char* reason, const char* type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// One open connection. in gathers the request, which may come in several pieces, until its blank
// line. Nothing closes fd by itself, so code that erases a Client must close it first.
struct Client {
    int fd;
    std::string in;
    bool events = false;  // an open event stream
};

}  // namespace

// Runs until something fails, so its return value is 1 on each path. One thread does it all: a
// poll loop takes connections, answers requests, runs rebuilds and sends their messages.
int serve(const fs::path& dir, const BuildOptions& opt, const ServeOptions& so) {
    const fs::path site = so.site;
    for (const char* f : {"index.html", "quen-page.js", "quen.js", "quen.wasm"}) {
        std::error_code ec;
        if (!fs::is_regular_file(site / f, ec)) {
            std::cerr << "quen-game: no web player in " << files::printable(site.string(), 200) << " (no " << f
                      << "): ./build.sh web makes one, or name a site made by tools/web/pack-game.sh with --site\n";
            return 1;
        }
    }
    const std::string soundfont = [] {
        const char* e = std::getenv("QUEN_SOUNDFONT");
        return std::string(e && *e ? e : "/usr/share/sounds/sf2/TimGM6mb.sf2");
    }();
    // Close-on-exec keeps programs started during a build from inheriting the socket and holding
    // the port.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted server bind the port while connections of the last run are still in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(so.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) {
        std::cerr << "quen-game: cannot serve on 127.0.0.1:" << so.port << ": " << std::strerror(errno)
                  << " (another port: --port N)\n";
        return 1;
    }
    // With port 0 the system picks a free port, so the number to print is read back from the
    // socket.
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    // The port is taken before the first build, so a busy port is reported without waiting for
    // one. Browsers that connect during the build wait in the listen queue.
    Rebuilds builds(dir, opt);
    std::optional<fs::path> built = builds.first_build();
    if (!built) return 1;
    const fs::path game = *built;
    std::cerr << "quen-game: serving the game at http://127.0.0.1:" << port
              << "/ : a source saved is built and shown in the page at once (Alt+R there builds and shows "
                 "the page again; Ctrl+C ends)\n"
              << std::flush;

    // What the page is told of the game: its name (the flags in the browser are kept by it), title and files.
    auto game_script = [&]() {
        // Runs at each request for /quen-game.js, so a reload sees the title and file list of the
        // latest build. The folder's name stands in for a name or title that GAME.INF leaves
        // empty, or when it cannot be read.
        std::string why;
        std::string name = game.filename().string(), title = name;
        if (auto info = gameinfo::read(game.string(), why)) {
            if (!info->name.empty()) name = info->name;
            if (!info->title.empty()) title = info->title;
        }
        // FLAG.DAT always: without one the page starts from the reset file, as after "quen /i".
        std::string list = json_string("FLAG.DAT");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(game, ec)) {
            const std::string f = e.path().filename().string();
            // FLAG.DAT is skipped here because the list already starts with it.
            if (game_file_limit(f) && upper(f) != "FLAG.DAT" && e.is_regular_file(ec)) list += ", " + json_string(f);
        }
        return "window.quenGame = {\"id\": " + json_string(name) + ", \"title\": " + json_string(title) +
               ", \"watch\": true, \"files\": [" + list + "]};\n";
    };
    auto answer = [&](Client& c, const std::string& method, const std::string& path) {
        if (method == "POST" && path == "/build") return std::optional<std::string>(response(204, "No Content", "text/plain", ""));
        if (method != "GET") return std::optional<std::string>(response(405, "Method Not Allowed", "text/plain", "GET only\n"));
        if (path == "/events") {
            // Marks the connection as a stream, which keeps the loop from closing it. The answer
            // has no Content-Length as it does not end, and its ": quen-game" line is a comment
            // that the browser's event reader ignores.
            c.events = true;
            return std::optional<std::string>("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n: quen-game\n\n");
        }
        std::string body, why;
        const char* type = nullptr;
        if (path == "/" || path == "/index.html") {
            type = type_of("index.html");
            if (!files::read_bounded((site / "index.html").string(), 1 << 20, body, why)) type = nullptr;
        } else if (path == "/quen-game.js") {
            body = game_script();
            type = type_of(".js");
        } else if (path == "/game.js") {
            // This branch must come before the one for the site's own files, which would otherwise
            // answer /game.js with the site's copy.
            body = kGameLoader;
            type = type_of(".js");
        } else if (path.rfind("/game/", 0) == 0 && game_file_limit(path.substr(6))) {
            std::string name = path.substr(6);
            // The file whatever its case, as the player finds it.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(game, ec))
                if (upper(e.path().filename().string()) == upper(name) &&
                    files::read_bounded(e.path().string(), game_file_limit(name), body, why)) {
                    type = type_of(name);
                    break;
                }
            // The page's list names FLAG.DAT even when the folder has none. A 404 would make the
            // loader's Promise.all fail, so 256 zero bytes are sent instead, the size
            // game_file_limit gives for it.
            if (!type && upper(name) == "FLAG.DAT") {
                body.assign(256, '\0');
                type = type_of(name);
            }
        } else if (path == "/sf/TimGM6mb.sf2") {
            if (files::read_bounded(soundfont, 256 << 20, body, why)) type = type_of(path);
        } else if (path.size() > 1 && path.find('/', 1) == std::string::npos && path.find("..") == std::string::npos &&
                   path != "/game.data") {
            // The web player's own files, as the site has them.
            if (files::read_bounded((site / path.substr(1)).string(), 256 << 20, body, why)) type = type_of(path);
        }
        // type doubles as the sign of success: it stays null for an unknown path, a path with a
        // second slash or "..", and a failed read.
        if (!type) return std::optional<std::string>(response(404, "Not Found", "text/plain", "not found\n"));
        return std::optional<std::string>(response(200, "OK", type, body));
    };

    std::list<Client> clients;
    for (;;) {
        // Entry 0 is the watcher, 1 the listener, and clients follow from 2 in list order. The
        // loop below depends on this order.
        std::vector<pollfd> fds{{builds.fd(), POLLIN, 0}, {listener, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool changed = fds[0].revents & POLLIN ? builds.changed() : false, by_hand = false;
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // The new client has no entry in fds yet, so the test of i against fds.size() below
            // passes over it until the next poll.
            if (fd >= 0) clients.push_back({fd, {}, false});
        }
        // i advances for each client even when one is erased, which keeps it in step with fds.
        size_t i = 2;
        for (auto it = clients.begin(); it != clients.end(); ++i) {
            Client& c = *it;
            bool drop = false;
            if (i < fds.size() && fds[i].fd == c.fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                // Event streams are read too, though their bytes are dropped: unread input would
                // make poll return at once each time, and a result of 0 tells that the page has
                // gone.
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    drop = true;
                } else if (!c.events) {
                    c.in.append(buf, size_t(n));
                    if (c.in.size() > 16384) drop = true;  // no request of this server is that long
                    else if (size_t end = c.in.find("\r\n\r\n"); end != std::string::npos) {
                        const std::string line = c.in.substr(0, c.in.find("\r\n"));
                        // For "GET /game/PIC001.MI3?x HTTP/1.1", a is 3 and b is 22, so the path
                        // takes 18 characters from 4 on, and the next step cuts it at the '?'.
                        const size_t a = line.find(' '), b = line.find(' ', a + 1);
                        const std::string method = line.substr(0, a);
                        std::string path = a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
                        path = path.substr(0, path.find('?'));
                        // The 204 goes out before the build runs; its outcome reaches the page
                        // through the event stream.
                        if (method == "POST" && path == "/build") by_hand = true;
                        const std::optional<std::string> out = answer(c, method, path);
                        if (!out || !send_all(c.fd, *out) || !c.events) drop = true;
                    }
                }
            }
            if (drop) {
                close(c.fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        if (!changed && !by_hand) continue;
        // The loop stands still during a rebuild, and requests wait until it ends. An empty result
        // means there is nothing to tell the pages.
        std::optional<std::string> message = builds.rebuild(by_hand);
        if (!message) continue;
        // Each line of the message as a line of one event.
        std::string event;
        size_t at = 0;
        // "a\nb\n" becomes "data: a\ndata: b\n", which the browser joins again with a newline.
        // Text after the last newline is not sent, so the message must end with one.
        for (size_t nl; (nl = message->find('\n', at)) != std::string::npos; at = nl + 1)
            event += "data: " + message->substr(at, nl - at) + "\n";
        // The blank line ends the event; without it the browser would hold the data back.
        event += "\n";
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->events && !send_all(it->fd, event)) {
                close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Reached when poll fails for a reason other than an interrupting signal.
    close(listener);
    return 1;
}

}  // namespace quengame
