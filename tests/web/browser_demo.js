// The demo site (tools/web/build-web.sh) in Debian's Chromium, headless, served from 127.0.0.1 by
// a server of this test's own: from the title into scenario 1 and through its first choice with
// keys (RETURN held while a page comes out, which skips its delays) and a click, the canvas
// reaching the native player's screenshot of the same state after each; the music's level
// measured in the page; FLAG.DAT surviving a reload.
//   node browser_demo.js SITE_DIR REFERENCE_DIR OUT_DIR
// REFERENCE_DIR holds the native screenshots (browser_demo.sh makes them); OUT_DIR gets the
// canvas at each step, and report.json.
"use strict";
const fs = require("fs");
const path = require("path");
const { serve, launch, screen, differing, readPng, writePng, key } = require("./web_rig");

const [site, refs, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const report = { steps: [] };

// How often the program has waited for the player so far (the page counts it).
function idlePoints(page) {
  return page.evaluate(function () {
    const m = window.quenPage && window.quenPage.module;
    const q = (m && m.quen) || (window.QuenGame && window.QuenGame.quen);
    return (q && q.idlePoints) || 0;
  });
}

function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

// Waits until the program has waited for the player `times` more times from now.
async function waitIdle(page, times, limit = 10000) {
  const seen = await idlePoints(page), until = Date.now() + limit;
  while ((await idlePoints(page)) < seen + times && Date.now() < until) await sleep(20);
}

// RETURN held down while a page comes out: the player skips the text's delays while a key is
// held, and at the page's end (or a question's start) it waits for the key to be let go before
// it takes the next one, so the held key turns nothing. Drawing is never an idle point, so the
// first waits after the key went down are that one. step() lets it go.
let held = null;

// Turns the page with RETURN, then holds RETURN down again once the next page has begun (a
// press before that would join the first one, which the player must first see let go of). The
// demo's pages take a second or more at their own pace, so the key is down long before the end.
// The title menu takes a held key at once: what leads there is a turn without holding.
async function turn(page, hold = true) {
  const before = (await screen(page)).rgb, until = Date.now() + 10000;
  await key(page, "Enter");
  if (!hold) return;
  while (!differing((await screen(page)).rgb, before) && Date.now() < until) await sleep(10);
  await page.keyboard.down("Enter");
  held = { key: "Enter", idle: await idlePoints(page) };
}

// Waits until the canvas shows the native screenshot ref, and then until the program waits for
// the player (the page's text may end in pauses that show nothing). A key held for the page is
// let go first, once the program waits for that (the highlight of a question's answer comes only
// after), and the program has seen it go. Returns how many pixels still differ at the end.
async function step(page, name, ref, limit = 30000) {
  const want = readPng(path.join(refs, ref));
  const t0 = Date.now();
  if (held) {
    // The count goes up as a wait begins, before the wait takes an event: twice, then.
    const until = Date.now() + limit;
    while ((await idlePoints(page)) < held.idle + 2 && Date.now() < until) await sleep(20);
    await page.keyboard.up(held.key);
    held = null;
    await waitIdle(page, 2);
  }
  let s, diff;
  for (;;) {
    s = await screen(page);
    diff = differing(s.rgb, want.rgb);
    if (!diff || Date.now() - t0 > limit) break;
    await sleep(50);
  }
  // The text may end in pauses that show nothing (runs of full-width spaces): the program takes
  // a key as a page's end only after them, when it next waits for the player.
  if (!diff) await waitIdle(page, 1);
  writePng(path.join(out, name + ".png"), 640, 400, s.rgb);
  report.steps.push({ name, canvas: s.canvas, differing_pixels: diff, ms: Date.now() - t0 });
  console.log(name + ": canvas " + s.canvas.join("x") + ", " + diff + " pixels differ from " + ref);
  return diff;
}

(async function () {
  const server = await serve(site);
  const url = "http://127.0.0.1:" + server.address().port + "/";
  const browser = await launch();
  let failed = false;
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 640, height: 400 });
    page.on("pageerror", function (e) { console.log("page error: " + e.message); failed = true; });
    const t0 = Date.now();
    await page.goto(url);
    await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
    report.load_ms = Date.now() - t0;
    // Level meter: everything the player sends to the audio context passes an analyser.
    await page.evaluate(function () {
      const Orig = window.AudioContext;
      window.AudioContext = function () {
        const ctx = new Orig();
        const an = ctx.createAnalyser();
        an.fftSize = 2048;
        an.connect(ctx.destination);
        const connect = AudioNode.prototype.connect;
        AudioNode.prototype.connect = function (dest) {
          if (dest === ctx.destination && this !== an) return connect.call(this, an);
          return connect.apply(this, arguments);
        };
        let peak = 0, sum = 0, n = 0;
        const buf = new Float32Array(2048);
        setInterval(function () {
          an.getFloatTimeDomainData(buf);
          for (const v of buf) { peak = Math.max(peak, Math.abs(v)); sum += v * v; n++; }
        }, 40);
        window.quenLevel = function () { return { peak, rms: n ? Math.sqrt(sum / n) : 0 }; };
        return ctx;
      };
    });
    await page.click("#start");
    await page.waitForFunction(function () {
      const c = document.getElementById("canvas");
      return c.width >= 640;
    }, { timeout: 30000 });
    let bad = 0;
    bad += await step(page, "title", "title.png");
    report.title_ms = Date.now() - t0;
    // Scenario 1, and its pages to the first choice.
    for (let i = 1; i <= 5; i++) {
      await turn(page);
      bad += await step(page, "page" + i, "page" + i + ".png");
      if (bad) break;
    }
    // The second answer by the pointer: over it (the machine's pointer follows), then a click.
    const box = await page.evaluate(function () {
      const r = document.getElementById("canvas").getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    const answer = JSON.parse(fs.readFileSync(path.join(refs, "answer.json"), "utf8"));
    await page.mouse.move(box.x + answer.x * box.w / 640, box.y + answer.y * box.h / 400, { steps: 8 });
    await new Promise(function (r) { setTimeout(r, 300); });
    await page.mouse.down();
    await new Promise(function (r) { setTimeout(r, 120); });
    await page.mouse.up();
    await page.mouse.move(box.x + 4, box.y + 4, { steps: 4 });  // the pointer out of the picture
    bad += await step(page, "after-click", "after-click.png");
    report.level = await page.evaluate(function () { return window.quenLevel ? window.quenLevel() : null; });
    console.log("audio level: " + JSON.stringify(report.level));
    if (!report.level || report.level.peak < 0.01) { console.log("FAIL: no music reached the page's output"); failed = true; }
    // To the end of the scenario (a page, the first answer of the next choice, three pages) and
    // back at the title menu: the flags are written.
    for (let i = 1; i <= 5; i++) {
      await turn(page, i < 5);  // the last one leads to the title menu
      bad += await step(page, "end" + i, "end" + i + ".png");
      if (bad) break;
    }
    const stored = await page.evaluate(function () {
      return new Promise(function (resolve) {
        const req = indexedDB.open("quen", 1);
        req.onsuccess = function () {
          const g = req.result.transaction("files").objectStore("files").get("quen-demo/FLAG.DAT");
          g.onsuccess = function () { resolve(g.result ? Array.from(g.result) : null); };
          g.onerror = function () { resolve(null); };
        };
        req.onerror = function () { resolve(null); };
      });
    });
    const native = Array.from(fs.readFileSync(path.join(refs, "FLAG.DAT")));
    report.flags_match_native = !!stored && stored.join() === native.join();
    if (!report.flags_match_native) { console.log("FAIL: FLAG.DAT in IndexedDB is not the native player's"); failed = true; }
    // After a reload the player starts with the stored flags.
    await page.reload();
    await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
    await page.click("#start");
    bad += await step(page, "reloaded", "title.png");
    // A larger page: the canvas fills it and shows the screen at twice its size, centred.
    await page.setViewport({ width: 1400, height: 900 });
    bad += await step(page, "resized", "title.png");
    const size = report.steps[report.steps.length - 1].canvas.join("x");
    if (size !== "1400x900") { console.log("FAIL: the canvas is " + size + " in a page of 1400x900"); failed = true; }
    const reloaded = await page.evaluate(function () {
      try { return Array.from(window.quenPage.module.FS.readFile("/game/FLAG.DAT")); } catch (e) { return null; }
    });
    const nonzero = stored ? stored.filter(function (v) { return v; }).length : 0;
    report.flags_set = nonzero;
    report.flags_after_reload_match = !!stored && !!reloaded && stored.join() === reloaded.join();
    console.log("FLAG.DAT in IndexedDB: " + (stored ? stored.length + " bytes, " + nonzero + " set" : "none") +
                (report.flags_match_native ? ", the native player's" : ", not the native player's") +
                "; after a reload the player's FLAG.DAT is " + (report.flags_after_reload_match ? "the same" : "different"));
    if (!stored || nonzero === 0 || !report.flags_after_reload_match) failed = true;
    // A hidden page: the sound stops and the machine's clock stands still; both go on after.
    const hidden = await page.evaluate(async function () {
      const m = window.quenPage.module, wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
      const set = function (h) {
        Object.defineProperty(document, "hidden", { configurable: true, get: function () { return h; } });
        document.dispatchEvent(new Event("visibilitychange"));
      };
      set(true);
      await wait(1500);
      const r = { state: m.SDL2.audioContext.state, hidden_ms: m.quen.hiddenMs() };
      set(false);
      await wait(500);
      r.state_after = m.SDL2.audioContext.state;
      r.hidden_ms_after = m.quen.hiddenMs();
      return r;
    });
    report.hidden = hidden;
    console.log("hidden page: audio " + hidden.state + ", hidden " + Math.round(hidden.hidden_ms) +
                " ms; visible again: audio " + hidden.state_after);
    if (hidden.state !== "suspended" || hidden.state_after !== "running" || hidden.hidden_ms < 1400 ||
        hidden.hidden_ms_after > hidden.hidden_ms + 100) { console.log("FAIL: a hidden page"); failed = true; }
    report.log = await page.evaluate(function () { return window.quenPage.log; });
    if (bad) { console.log("FAIL: the canvas differs from the native screenshots"); failed = true; }
  } finally {
    fs.writeFileSync(path.join(out, "report.json"), JSON.stringify(report, null, 1));
    await browser.close();
    server.close();
  }
  process.exit(failed ? 1 : 0);
})().catch(function (e) { console.log("FAIL: " + (e.stack || e)); process.exit(1); });
