// What the web tests and the web benchmark share: a static server of a site on 127.0.0.1 (on a
// free port) and Debian's Chromium, headless, driven by puppeteer-core.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const puppeteer = require("puppeteer-core");

const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm",
                 ".data": "application/octet-stream", ".txt": "text/plain" };

function serve(site) {
  const root = path.resolve(site);
  const server = http.createServer(function (req, res) {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = path.join(root, name === "/" ? "index.html" : path.normalize(name));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise(function (resolve) {
    server.listen(0, "127.0.0.1", function () { resolve(server); });
  });
}

function launch() {
  return puppeteer.launch({
    executablePath: process.env.QUEN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--window-size=640,400", "--autoplay-policy=no-user-gesture-required"],
  });
}

module.exports = { serve, launch };
