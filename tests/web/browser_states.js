// What the page keeps, in Debian's Chromium, headless, on the demo site: a quick save (Alt+S) at
// page 2, a slot save from the slot screen by the mouse at page 3, the page reloaded, the quick
// load and the slot's load each bringing back their page (the canvas against the native player's
// screenshots of the same pages), and the text history over the loaded page against the native
// player's picture of it, Japanese and all. The page's title is the game's, and no request of
// the page fails (a favicon included).
//   node browser_states.js SITE_DIR REFERENCE_DIR OUT_DIR
// REFERENCE_DIR holds the native screenshots (browser_states.sh makes them).
"use strict";
const fs = require("fs");
const path = require("path");
const { serve, launch, stepper, key } = require("./web_rig");

const [site, refs, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const report = { steps: [], failed_requests: [] };
const step = stepper(refs, out, report);
const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };

// The keys of IndexedDB's store, as the page sees them.
function storedKeys(page) {
  return page.evaluate(function () {
    return new Promise(function (resolve) {
      const req = indexedDB.open("quen", 1);
      req.onsuccess = function () {
        const all = req.result.transaction("files").objectStore("files").getAllKeys();
        all.onsuccess = function () { resolve(all.result.map(String)); };
        all.onerror = function () { resolve([]); };
      };
      req.onerror = function () { resolve([]); };
    });
  });
}

// Waits until a key that ends so is stored (and nothing is being stored any more).
async function stored(page, ending, limit = 20000) {
  const t0 = Date.now();
  for (;;) {
    const keys = await storedKeys(page);
    const busy = await page.evaluate(function () {
      const m = window.quenPage.module;
      return m && m.quen ? m.quen.pendingStores : 0;
    });
    const hit = keys.find(function (k) { return k.endsWith(ending); });
    if ((hit && !busy) || Date.now() - t0 > limit) return hit || null;
    await wait(100);
  }
}

async function alt(page, k) {
  await page.keyboard.down("Alt");
  await key(page, k);
  await page.keyboard.up("Alt");
}

// A click on the machine's screen at (x, y) of its 640 x 400.
async function click(page, x, y) {
  const box = await page.evaluate(function () {
    const r = document.getElementById("canvas").getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });
  await page.mouse.move(box.x + (x + 0.5) * box.w / 640, box.y + (y + 0.5) * box.h / 400, { steps: 4 });
  await wait(150);
  await page.mouse.down();
  await wait(100);
  await page.mouse.up();
  await wait(300);
}

async function start(page) {
  await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
  await page.click("#start");
  await page.waitForFunction(function () { return document.getElementById("canvas").width >= 640; }, { timeout: 30000 });
}

(async function () {
  const server = await serve(site);
  const url = "http://127.0.0.1:" + server.address().port + "/";
  const browser = await launch();
  let failed = false;
  const fail = function (what) {
    console.log("FAIL: " + what);
    failed = true;
  };
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 640, height: 400 });
    page.on("pageerror", function (e) { fail("page error: " + e.message); });
    page.on("response", function (r) {
      if (r.status() >= 400) report.failed_requests.push(r.status() + " " + r.url());
    });
    page.on("requestfailed", function (r) { report.failed_requests.push("failed " + r.url()); });
    await page.goto(url);
    await start(page);
    report.title = await page.title();
    if (report.title !== "汐見町の夏") fail("the page's title is '" + report.title + "', not the game's");
    let bad = await step(page, "title", "title.png");
    await key(page, "Enter");
    bad += await step(page, "page1", "page1.png");
    await key(page, "Enter");
    bad += await step(page, "page2", "page2.png");
    // Quick save at page 2.
    await alt(page, "KeyS");
    report.quick = await stored(page, "/quick.state");
    if (!report.quick) fail("no quick save in IndexedDB");
    await key(page, "Enter");
    bad += await step(page, "page3", "page3.png");
    // Page 3 in slot 3 of the slot screen's first page, by the mouse; then the screen closed.
    await alt(page, "KeyM");
    await wait(500);
    await click(page, 532, 80);
    report.slot = await stored(page, "/slot3.state");
    if (!report.slot) fail("no slot save in IndexedDB");
    await click(page, 604, 11);
    bad += await step(page, "page3-again", "page3.png");
    await key(page, "Enter");
    bad += await step(page, "page4", "page4.png");
    // A reload: the machine starts afresh, what was kept is there.
    await page.reload();
    await start(page);
    bad += await step(page, "reloaded", "title.png");
    await alt(page, "KeyL");
    bad += await step(page, "quick-loaded", "page2.png");
    // The slot screen by the mouse: its load side, slot 3.
    await alt(page, "KeyM");
    await wait(500);
    await click(page, 104, 11);
    await click(page, 532, 80);
    bad += await step(page, "slot-loaded", "page3.png");
    // The history over the loaded page: the state's own, in the player's font.
    await key(page, "ContextMenu");
    bad += await step(page, "history", "history.png");
    report.kept = (await storedKeys(page)).filter(function (k) { return k.indexOf("/files/") > 0; });
    console.log("kept in IndexedDB: " + report.kept.join(", "));
    if (bad) fail("the canvas differs from the native screenshots");
    if (report.failed_requests.length) fail("requests that failed: " + report.failed_requests.join(", "));
  } finally {
    fs.writeFileSync(path.join(out, "report.json"), JSON.stringify(report, null, 1));
    await browser.close();
    server.close();
  }
  process.exit(failed ? 1 : 0);
})().catch(function (e) { console.log("FAIL: " + (e.stack || e)); process.exit(1); });
