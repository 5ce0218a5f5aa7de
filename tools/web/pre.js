// Runs inside the web player's module before main. Under node the player runs on the host's files
// like the native one (the settings from the environment); in a page it runs on the game that
// the page packed into /game (the settings from the page's query string), and what the window
// keeps on the disk is kept in the browser's IndexedDB, by game: FLAG.DAT, and under /quen the
// saved states, the slots, the read pages and the preferences.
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
  // The player's own files (states, slots, read pages, preferences) live under this folder, each
  // kept under the key game + "/files" + its path.
  const keptRoot = "/quen/";
  const filesKey = game + "/files";
  let savedFlags = null;
  // Stores under way, for a page (or a test) that waits until what was saved is kept.
  quen.pendingStores = 0;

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

  // Puts a value under a key (or takes the key away, with data null) once the database is open.
  function store(key, data, then) {
    quen.pendingStores++;
    openDb(function (db) {
      if (!db) return quen.pendingStores--;
      const tx = db.transaction("files", "readwrite");
      if (data) tx.objectStore("files").put(data, key);
      else tx.objectStore("files").delete(key);
      tx.oncomplete = tx.onerror = tx.onabort = function () {
        quen.pendingStores--;
        if (then) then();
      };
    });
  }

  function saveFlags() {
    let data;
    try {
      data = FS.readFile(flagPath);
    } catch (e) {
      return;
    }
    store(dbKey, data, function () { if (quen.onFlagsSaved) quen.onFlagsSaved(data); });
  }

  function kept(path) { return typeof path === "string" && path.startsWith(keptRoot); }
  function keepFile(path) {
    let data;
    try {
      data = FS.readFile(path);
    } catch (e) {
      return;
    }
    store(filesKey + path, data);
  }

  // The kept files back in place, before the player starts.
  function restoreFiles(db, done) {
    const range = IDBKeyRange.bound(filesKey + "/", filesKey + "/\uffff");
    const req = db.transaction("files").objectStore("files").openCursor(range);
    req.onsuccess = function () {
      const c = req.result;
      if (!c) return done();
      const path = String(c.key).slice(filesKey.length);
      if (kept(path) && path.indexOf("/../") < 0) {
        try {
          FS.mkdirTree(path.slice(0, path.lastIndexOf("/")));
          FS.writeFile(path, c.value);
        } catch (e) {}
      }
      c.continue();
    };
    req.onerror = function () { done(); };
  }

  Module["preRun"].push(function () {
    const q = new URLSearchParams(location.search);
    q.forEach(function (v, k) { if (names[k]) ENV[names[k]] = v; });
    ENV["SDL_RENDER_DRIVER"] = "software";
    ENV["XDG_DATA_HOME"] = keptRoot + "data";
    ENV["XDG_CONFIG_HOME"] = keptRoot + "config";
    addRunDependency("quen-flags");
    openDb(function (db) {
      if (!db) return removeRunDependency("quen-flags");
      const req = db.transaction("files").objectStore("files").get(dbKey);
      req.onsuccess = function () {
        savedFlags = req.result || null;
        restoreFiles(db, function () { removeRunDependency("quen-flags"); });
      };
      req.onerror = function () { removeRunDependency("quen-flags"); };
    });
    // A save writes a file beside FLAG.DAT and renames it (or writes FLAG.DAT in place): either
    // way FLAG.DAT is complete when that ends, and then it is stored. The player's own files are
    // all written so, whole, under another name first: each is kept when it gets its name, and
    // a name it leaves (the automatic saves move along) or a file removed is no longer kept.
    const close = FS.close, rename = FS.rename, unlink = FS.unlink;
    FS.close = function (stream) {
      const path = stream && stream.path;
      const r = close.apply(this, arguments);
      if (path === flagPath && stream.flags & 3) saveFlags();
      return r;
    };
    FS.rename = function (from, to) {
      const r = rename.apply(this, arguments);
      const dest = FS.lookupPath(to).path;
      if (dest === flagPath) saveFlags();
      if (kept(from)) store(filesKey + from, null);
      if (kept(dest)) keepFile(dest);
      return r;
    };
    FS.unlink = function (path) {
      const r = unlink.apply(this, arguments);
      if (kept(path)) store(filesKey + path, null);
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
