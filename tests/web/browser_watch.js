// The page of "quen-game serve" in Debian's Chromium, headless: into scenario 1 to its third page,
// then a line of that page edited on disk; the canvas reaches the native player's screenshot of
// the edited page (below the notice at the top); the reload key, Alt+R, asks the server for a
// build and the page comes back the same.
//   node browser_watch.js URL STORY_SOURCE OLD_LINE NEW_LINE REFERENCE_DIR OUT_DIR
"use strict";
const fs = require("fs");
const path = require("path");
const { launch, screen, differing, readPng, writePng, key } = require("./web_rig");

const [url, source, oldLine, newLine, refs, out] = process.argv.slice(2);
fs.mkdirSync(out, { recursive: true });
const sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };

// Waits until the canvas shows the reference from row `from` down; how many pixels still differ.
async function reach(page, name, ref, from = 0, limit = 30000) {
  const want = readPng(path.join(refs, ref));
  const t0 = Date.now();
  let s, diff;
  for (;;) {
    s = await screen(page);
    diff = differing(s.rgb, want.rgb, from);
    if (!diff || Date.now() - t0 > limit) break;
    await sleep(50);
  }
  writePng(path.join(out, name + ".png"), 640, 400, s.rgb);
  console.log(name + ": " + diff + " pixels differ from " + ref + " (" + (Date.now() - t0) + " ms)");
  return { diff, ms: Date.now() - t0 };
}

(async function () {
  const browser = await launch();
  let failed = false;
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 640, height: 400 });
    page.on("pageerror", function (e) { console.log("page error: " + e.message); failed = true; });
    await page.goto(url + "?music=none");
    await page.waitForFunction("window.quenPage && window.quenPage.ready", { timeout: 60000 });
    await page.click("#start");
    let bad = (await reach(page, "title", "title.png")).diff;
    for (let i = 1; i <= 3 && !bad; i++) {
      await sleep(300);
      await key(page, "Enter", 0);
      bad += (await reach(page, "page" + i, "page" + i + ".png")).diff;
    }
    if (bad) throw new Error("the page does not show the game as the native player does");
    // The edit, saved as an editor saves: a new file renamed over the old one.
    const text = fs.readFileSync(source, "utf8");
    if (!text.includes(oldLine + "\n")) throw new Error("no line to edit");
    fs.writeFileSync(source + ".new", text.replace(oldLine + "\n", newLine + "\n"));
    const saved = Date.now();
    fs.renameSync(source + ".new", source);
    const edited = await reach(page, "edited", "page3-edited.png", 32);
    console.log("from the save to the edited page in the canvas: " + (Date.now() - saved) + " ms");
    if (edited.diff) { console.log("FAIL: the edited page does not show"); failed = true; }
    // The reload key: a build asked of the server, the page drawn again.
    const messages = await page.evaluate("window.quenPage.watchMessages");
    await page.keyboard.down("Alt");
    await key(page, "KeyR", 0);
    await page.keyboard.up("Alt");
    await page.waitForFunction("window.quenPage.watchMessages > " + messages, { timeout: 30000 });
    const again = await reach(page, "again", "page3-edited.png", 32);
    if (again.diff) { console.log("FAIL: the page after the reload key is not the edited page"); failed = true; }
    const log = await page.evaluate(function () { return window.quenPage.log; });
    console.log("the page says: " + JSON.stringify(log));
  } catch (e) {
    console.log("FAIL: " + e.message);
    failed = true;
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
})();
