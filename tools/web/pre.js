// Runs inside the web player's module before main. Under node the player runs on the host's files
// like the native one (the settings from the environment); in a page it runs on the game that
// the page packed into /game (the settings from the page's query string), and FLAG.DAT is kept
// in the browser's IndexedDB, by game.
Module["quen"] = Module["quen"] || {};
Module["preRun"] = [].concat(Module["preRun"] || []);

(function () {
  const quen = Module["quen"];

  // The page's hidden time: the host's clock leaves it out, and the sound stops meanwhile.
  if (typeof document !== "undefined" && document.addEventListener) {
    let hiddenSince = document.hidden ? performance.now() : -1;
    let hidden = 0;
    document.addEventListener("visibilitychange", function () {
      if (document.hidden) {
        hiddenSince = performance.now();
      } else if (hiddenSince >= 0) {
        hidden += performance.now() - hiddenSince;
        hiddenSince = -1;
      }
      const ctx = Module["SDL2"] && Module["SDL2"].audioContext;
      if (ctx) document.hidden ? ctx.suspend() : ctx.resume();
    });
    quen.hiddenMs = function () {
      return hidden + (hiddenSince >= 0 ? performance.now() - hiddenSince : 0);
    };
  }

  // (The module's own ENVIRONMENT_IS_NODE is not set yet here.)
  const inNode = typeof process === "object" && process.versions && process.versions.node;
  if (inNode && typeof window === "undefined") {
    Module["preRun"].push(function () {
      // The host's files are under /host: absolute paths in the settings are taken there.
      const paths = ["QUEN_INPUT", "QUEN_SHOTS", "QUEN_SOUNDFONT", "QUEN_AUDIO_OUT"];
      Object.keys(process.env).forEach(function (k) {
        if (!k.startsWith("QUEN_") && !k.startsWith("SDL_")) return;
        const v = process.env[k];
        ENV[k] = paths.includes(k) && v.startsWith("/") ? "/host" + v : v;
      });
      FS.mkdir("/host");
      FS.mount(NODEFS, { root: "/" }, "/host");
      FS.chdir("/host" + process.cwd());
    });
    return;
  }

  // Query string settings: music=none, mouse=none, music_gain=DB, runahead=off.
  const names = { music: "QUEN_MUSIC", mouse: "QUEN_MOUSE", music_gain: "QUEN_MUSIC_GAIN", runahead: "QUEN_RUNAHEAD" };
  const game = quen.game || "game";
  const dbKey = game + "/FLAG.DAT";
  const flagPath = "/game/FLAG.DAT";
  let savedFlags = null;

  function openDb(done) {
    let req;
    try {
      req = indexedDB.open("quen", 1);
    } catch (e) {
      return done(null);
    }
    req.onupgradeneeded = function () { req.result.createObjectStore("files"); };
    req.onsuccess = function () { done(req.result); };
    req.onerror = function () { done(null); };
  }

  function saveFlags() {
    let data;
    try {
      data = FS.readFile(flagPath);
    } catch (e) {
      return;
    }
    openDb(function (db) {
      if (!db) return;
      const tx = db.transaction("files", "readwrite");
      tx.objectStore("files").put(data, dbKey);
      tx.oncomplete = function () { if (quen.onFlagsSaved) quen.onFlagsSaved(data); };
    });
  }

  Module["preRun"].push(function () {
    const q = new URLSearchParams(location.search);
    q.forEach(function (v, k) { if (names[k]) ENV[names[k]] = v; });
    ENV["SDL_RENDER_DRIVER"] = "software";
    addRunDependency("quen-flags");
    openDb(function (db) {
      if (!db) return removeRunDependency("quen-flags");
      const req = db.transaction("files").objectStore("files").get(dbKey);
      req.onsuccess = function () {
        savedFlags = req.result || null;
        removeRunDependency("quen-flags");
      };
      req.onerror = function () { removeRunDependency("quen-flags"); };
    });
    // A save writes a file beside FLAG.DAT and renames it (or writes FLAG.DAT in place): either
    // way FLAG.DAT is complete when that ends, and then it is stored.
    const close = FS.close, rename = FS.rename;
    FS.close = function (stream) {
      const path = stream && stream.path;
      const r = close.apply(this, arguments);
      if (path === flagPath && stream.flags & 3) saveFlags();
      return r;
    };
    FS.rename = function (from, to) {
      const r = rename.apply(this, arguments);
      if (FS.lookupPath(to).path === flagPath) saveFlags();
      return r;
    };
  });

  const initialized = Module["onRuntimeInitialized"];
  Module["onRuntimeInitialized"] = function () {
    // The game's files are in place now: the stored flags replace the packed ones.
    if (savedFlags) FS.writeFile(flagPath, savedFlags);
    try { FS.chdir("/game"); } catch (e) {}
    if (initialized) initialized();
  };
})();
