// What the web tests and the web benchmark share: a static server of a site on 127.0.0.1 (on a
// free port), Debian's Chromium, headless, driven by puppeteer-core, the PNG files of the native
// player's screenshots, and the machine's screen read back from the page's canvas.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const zlib = require("zlib");
const puppeteer = require("puppeteer-core");

const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm",
                 ".data": "application/octet-stream", ".txt": "text/plain", ".svg": "image/svg+xml" };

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

// An RGB PNG (8 bits a channel, no alpha) of the decoded pixels, and the decoder for the
// native screenshots (any colour type the player writes: RGB, 8 bits).
function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function writePng(file, w, h, rgb) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) rgb.copy(raw, y * (w * 3 + 1) + 1, y * w * 3, (y + 1) * w * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]));
}
function readPng(file) {
  const b = fs.readFileSync(file);
  let pos = 8, w = 0, h = 0, type = 0, idat = [];
  while (pos < b.length) {
    const len = b.readUInt32BE(pos), t = b.toString("ascii", pos + 4, pos + 8);
    const d = b.subarray(pos + 8, pos + 8 + len);
    if (t === "IHDR") { w = d.readUInt32BE(0); h = d.readUInt32BE(4); type = d[9]; if (d[8] !== 8) throw new Error(file + ": not 8 bits"); }
    if (t === "IDAT") idat.push(d);
    pos += 12 + len;
  }
  const bpp = type === 6 ? 4 : type === 2 ? 3 : 0;
  if (!bpp) throw new Error(file + ": colour type " + type);
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = w * bpp;
  const px = Buffer.alloc(stride * h), rgb = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0, up = y ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y ? px[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (f === 1) v += a; else if (f === 2) v += up; else if (f === 3) v += (a + up) >> 1;
      else if (f === 4) { const p = a + up - c, pa = Math.abs(p - a), pb = Math.abs(p - up), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? up : c; }
      px[y * stride + x] = v & 255;
    }
  }
  for (let i = 0; i < w * h; i++) px.copy(rgb, i * 3, i * bpp, i * bpp + 3);
  return { w, h, rgb };
}

// The machine's 640 x 400 screen out of the canvas (whole scale, centred, as the host draws it).
async function screen(page) {
  const r = await page.evaluate(function () {
    const c = document.getElementById("canvas");
    const s = Math.max(1, Math.min(Math.floor(c.width / 640), Math.floor(c.height / 400)));
    const x0 = Math.floor((c.width - 640 * s) / 2), y0 = Math.floor((c.height - 400 * s) / 2);
    const tmp = document.createElement("canvas");
    tmp.width = c.width; tmp.height = c.height;
    const g = tmp.getContext("2d");
    g.drawImage(c, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const out = new Uint8Array(640 * 400 * 3);
    for (let y = 0; y < 400; y++)
      for (let x = 0; x < 640; x++) {
        const i = ((y0 + y * s) * c.width + x0 + x * s) * 4, o = (y * 640 + x) * 3;
        out[o] = d[i]; out[o + 1] = d[i + 1]; out[o + 2] = d[i + 2];
      }
    let text = "";
    for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
    return { w: c.width, h: c.height, px: btoa(text) };
  });
  return { canvas: [r.w, r.h], rgb: Buffer.from(r.px, "base64") };
}

// Pixels in which two 640 x 400 RGB screens differ, from row `from` down.
function differing(a, b, from = 0) {
  let n = 0;
  for (let i = from * 640 * 3; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}

// A step of a test: waits until the canvas shows the native screenshot ref (in refs), and a
// while after (the page's text comes out in real time; a key while it does would hurry it
// instead of turning the page); writes the canvas to out and the step to report.steps. The step
// returns how many pixels still differ when the wait ends.
function stepper(refs, out, report) {
  return async function step(page, name, ref, limit = 30000) {
    const want = readPng(path.join(refs, ref));
    const t0 = Date.now();
    let s, diff;
    for (;;) {
      s = await screen(page);
      diff = differing(s.rgb, want.rgb);
      if (!diff || Date.now() - t0 > limit) break;
      await new Promise(function (r) { setTimeout(r, 100); });
    }
    // The text may end in pauses that show nothing (runs of full-width spaces): the program takes
    // a key as a page's end only after them.
    if (!diff) await new Promise(function (r) { setTimeout(r, 2000); });
    writePng(path.join(out, name + ".png"), 640, 400, s.rgb);
    report.steps.push({ name, canvas: s.canvas, differing_pixels: diff, ms: Date.now() - t0 });
    console.log(name + ": canvas " + s.canvas.join("x") + ", " + diff + " pixels differ from " + ref);
    return diff;
  };
}

// A key pressed and let go as a person would: held a moment, then a pause.
async function key(page, k, after = 250) {
  await page.keyboard.down(k);
  await new Promise(function (r) { setTimeout(r, 80); });
  await page.keyboard.up(k);
  await new Promise(function (r) { setTimeout(r, after); });
}

module.exports = { serve, launch, readPng, writePng, screen, differing, stepper, key };
