// The page of the web player: loads the synthesizer, the game's files and the player, starts the
// player on a click or a key (browsers start audio only after one), and shows what the player
// says on its error stream.
"use strict";
(function () {
  const game = window.quenGame || { id: "game" };
  const canvas = document.getElementById("canvas");
  const start = document.getElementById("start");
  const status = document.getElementById("status");
  const messages = document.getElementById("messages");
  const page = (window.quenPage = { log: [], exited: null, ready: false, started: false });
  // The page's title is the game's (the player's window title says the same once it runs).
  if (game.title) document.title = game.title;

  function say(text) {
    page.log.push(text);
    messages.style.display = "block";
    messages.textContent += text + "\n";
  }

  function script(src) {
    return new Promise(function (resolve, reject) {
      const s = document.createElement("script");
      s.src = src;
      s.onload = resolve;
      s.onerror = function () { reject(new Error("cannot load " + src)); };
      document.body.appendChild(s);
    });
  }

  // The synthesizer's module takes the global name Module; the player's is a factory of its own.
  function loadSynth() {
    return new Promise(function (resolve) {
      window.Module = {
        onRuntimeInitialized: function () {
          window.quenFluid = window.Module;
          resolve();
        },
      };
      script("libfluidsynth.js").catch(function () {
        say("quen: the synthesizer could not be loaded: no music");
        resolve();
      });
    });
  }

  const config = {
    canvas: canvas,
    quen: { game: game.id, title: game.title },
    print: function (text) { console.log(text); },
    printErr: function (text) {
      console.warn(text);
      say(text);
    },
    onExit: function (code) {
      page.exited = code;
      status.textContent = "The machine is off. Reload the page to play again.";
      document.getElementById("hint").textContent = "";
      start.style.display = "flex";
      start.onclick = null;
    },
    onAbort: function (what) { say("quen: the player stopped: " + what); },
  };
  window.QuenGame = config;

  // A game served by quen-game serve is watched: each build's message comes on an event stream;
  // the files it made are put in place, then the player takes the message (and reloads), in order.
  if (game.watch) {
    config.quen.watch = {
      pending: [],
      build: function () { fetch("build", { method: "POST" }).catch(function () {}); },
    };
    let chain = Promise.resolve();
    const events = new EventSource("events");
    events.onmessage = function (e) {
      const text = e.data + "\n";
      chain = chain.then(function () { return take(text); });
    };
    page.watchMessages = 0;
  }
  function made(text) {
    const names = [];
    const two = function (n) { return String(n).padStart(2, "0"); };
    text.split("\n").forEach(function (line) {
      const w = line.trim().split(/\s+/);
      if (w[0] === "story" && Number(w[2]) >= 0) names.push("STORY" + two(w[2]) + ".ADV", "STORY" + two(w[2]) + ".IDX");
      if (w[0] === "picture") names.push("PIC" + String(w[1]).padStart(3, "0") + ".MI3");
      if (w[0] === "music") names.push("BGM" + two(w[1]) + ".PAI");
    });
    return text.startsWith("reload") ? names : [];
  }
  function take(text) {
    const m = page.module;
    if (!m) return;  // not started: it fetches the files as they are when it starts
    return Promise.all(made(text).map(function (name) {
      return fetch("game/" + name, { cache: "no-store" }).then(function (r) {
        return r.ok ? r.arrayBuffer() : null;
      }).then(function (b) { if (b) m.FS.writeFile("/game/" + name, new Uint8Array(b)); });
    })).then(function () {
      config.quen.watch.pending.push(text);
      page.watchMessages += 1;
    });
  }

  const loaded = Promise.all([loadSynth(), script("game.js"), script("quen.js")]);
  loaded.then(function () {
    page.ready = true;
    start.classList.remove("loading");
    status.textContent = game.title || "quen";
    document.getElementById("hint").textContent = "Click or press a key to start";
  }, function (e) {
    status.textContent = String(e.message || e);
  });

  function begin(e) {
    if (!page.ready || page.started) return;
    if (e) e.preventDefault();
    page.started = true;
    start.style.display = "none";
    window.removeEventListener("keydown", begin, true);
    canvas.focus();
    page.startedAt = performance.now();
    // The audio context is made here, in the click or key itself: browsers start the sound of a
    // context made then, and the player's first notes are heard. SDL takes it as its own.
    try {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (Context) config.SDL2 = { audioContext: new Context() };
    } catch (err) {}
    window.createQuen(config).then(function (m) { page.module = m; });
  }
  start.addEventListener("click", begin);
  window.addEventListener("keydown", begin, true);

  document.getElementById("fullscreen").addEventListener("click", function () {
    const el = document.getElementById("screen");
    if (document.fullscreenElement) document.exitFullscreen();
    else if (el.requestFullscreen) el.requestFullscreen();
    canvas.focus();
  });
})();
