// The input lock on a real X server, checked from outside: another X client
// (lock_witness) records the input that reaches it and asks the server about
// grabs, the pointer, the cursor, Caps Lock and the screen saver; a private
// message bus stands in for the system bus (logind) and the session bus (the
// desktop's screen saver service).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";

const WITNESS =
  process.env.QUORVELIN_WITNESS_BIN || path.join(path.dirname(h.BIN), "..", "tests", "e2e", "lock_witness");

// The window's size when it is not full screen, and where its buttons lie
// inside it (from its top-left inner corner).
const WINDOW = { width: 400, height: 460 };
const ENTER = { x: 200, y: 272 };
const ENTER_EDGE = { x: 110, y: 272 };  // inside "Enter Quorvelin", off its label
const GOT_IT = { x: 200, y: 332 };
const GOT_IT_EDGE = { x: 110, y: 320 };
const SETTINGS_EDGE = { x: 100, y: 308 };  // inside "Open Settings"; the idle view's background there
const BUTTON = [0x20, 0x63, 0x9b];
const IDLE_BACKGROUND = [0x17, 0x3f, 0x5f];
const HOOK_PILL = [0x2e, 0x7d, 0x32];
const KEY_PILL = [0xd1, 0x38, 0x38];
const CENTRE = [h.SCREEN.width / 2, h.SCREEN.height / 2];

let screen;
let bus;

before(async () => {
  screen = await h.startDisplay();
  bus = await startBus();
});
after(async () => {
  await bus?.stop();
  await screen?.stop();
});

// ---- the private bus --------------------------------------------------------

async function startBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  daemon.stdout.on("data", (d) => (out += d));
  const address = await h.waitFor(() => {
    if (daemon.exitCode !== null) throw new Error("dbus-daemon exited");
    return out.includes("\n") ? out.split("\n")[0] : null;
  }, { what: "the private bus" });
  return {
    address,
    async stop() {
      daemon.kill("SIGTERM");
      if (daemon.exitCode === null) await new Promise((r) => daemon.once("exit", r));
    },
  };
}

function busEnv() {
  return { DBUS_SYSTEM_BUS_ADDRESS: bus.address, DBUS_SESSION_BUS_ADDRESS: bus.address };
}

// ---- the witness ------------------------------------------------------------

function witness(...args) {
  return execFileSync(WITNESS, args, {
    env: { ...process.env, DISPLAY: screen.display, ...busEnv() },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

const grabs = () => witness("grabs");
const LOCKED = "keyboard taken pointer taken";
const FREE = "keyboard free pointer free";

// A long-running witness; its lines are collected as they come.
function startWitness(...args) {
  const child = spawn(WITNESS, args, {
    env: { ...process.env, DISPLAY: screen.display, ...busEnv() },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let out = "";
  let errors = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (errors += d));
  return {
    child,
    lines: () => out.split("\n").filter(Boolean),
    clear() {
      out = "";
    },
    async waitLine(pattern, what = String(pattern)) {
      return h.waitFor(() => {
        if (child.exitCode !== null) throw new Error(`lock_witness ${args[0]} exited with ${child.exitCode}: ${errors}`);
        return this.lines().find((l) => pattern.test(l));
      }, { what });
    },
    async stop() {
      child.stdin.end();
      child.kill("SIGTERM");
      if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once("exit", r));
    },
  };
}

// A window of another client, away from Quorvelin's, that records the keys,
// buttons and moves that reach it.
async function startRecorder() {
  const recorder = startWitness("record", "20", "20", "240", "160");
  const id = (await recorder.waitLine(/^ready /, "the recording window")).split(" ")[1];
  return Object.assign(recorder, {
    id,
    // Gives it the keyboard focus and puts the pointer over it.
    async focus() {
      h.x(screen.display, "xdotool", ["mousemove", "--sync", "120", "100"]);
      h.x(screen.display, "xdotool", ["windowfocus", "--sync", String(parseInt(id, 16))]);
    },
    // What reached it besides pointer moves.
    input() {
      return this.lines().filter((l) => !l.startsWith("motion") && !l.startsWith("ready"));
    },
  });
}

// ---- the app ----------------------------------------------------------------

async function startQuorvelin(env = {}) {
  const home = h.makeHome();
  let app;
  try {
    app = await h.startApp(screen.display, home, { env: { ...busEnv(), NO_AT_BRIDGE: "1", ...env } });
    // A first run opens with the help.
    await h.waitFor(() => sample(app, GOT_IT_EDGE, BUTTON), { what: "the help" });
    await h.click(screen.display, app.window, GOT_IT.x, GOT_IT.y);
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
  } catch (e) {
    await app?.stop();
    home.remove();
    throw e;
  }
  return {
    ...app,
    async close() {
      if (app.child.exitCode === null && app.child.signalCode === null) await app.stop();
      // The web view's helper processes outlive the app for a moment and
      // write their caches meanwhile.
      await h.waitFor(() => !processesWithHome(home.dir), { what: "the web view's helpers to end" });
      home.remove();
    },
  };
}

// Whether any process still runs with `dir` as its home.
function processesWithHome(dir) {
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${dir}`)) return true;
    } catch {
      // gone already, or not ours to read
    }
  }
  return false;
}

let shots = 0;
function shot(name) {
  shots += 1;
  return h.screenshot(screen.display, `lock-${shots}-${name}`);
}

// Whether each point (inside the window) has its colour.
function sample(app, ...pairs) {
  const g = h.geometry(screen.display, app.window);
  const file = shot("view");
  for (let i = 0; i < pairs.length; i += 2) {
    if (!h.near(h.pixel(file, g.x + pairs[i].x, g.y + pairs[i].y), pairs[i + 1], 8)) return false;
  }
  return true;
}

const idleShown = (app) => hasWindowSize(app) && sample(app, ENTER_EDGE, BUTTON, SETTINGS_EDGE, IDLE_BACKGROUND);
const permissionShown = (app) =>
  hasWindowSize(app) && sample(app, ENTER_EDGE, IDLE_BACKGROUND, SETTINGS_EDGE, BUTTON);

function isFullScreen(app) {
  const g = h.geometry(screen.display, app.window);
  return g.width === h.SCREEN.width && g.height === h.SCREEN.height;
}

function hasWindowSize(app) {
  const g = h.geometry(screen.display, app.window);
  return g.width === WINDOW.width && g.height === WINDOW.height;
}

// Waits until the window has its own size again, and says what it has if not.
async function backToItsSize(app) {
  let g;
  await h.waitFor(() => {
    g = h.geometry(screen.display, app.window);
    return g.width === WINDOW.width && g.height === WINDOW.height;
  }, { what: "the window back to its size" }).catch((e) => {
    throw new Error(`${e.message}: it is ${g.width} x ${g.height} at ${g.x}, ${g.y}`);
  });
}

// Presses "Enter Quorvelin" and waits until the lock holds the input.
async function enter(app) {
  await h.click(screen.display, app.window, ENTER.x, ENTER.y);
  await h.waitFor(() => grabs() === LOCKED, { what: "the grab" });
  await h.waitFor(() => isFullScreen(app), { what: "full screen" });
}

// Holds the left button down until the lock lets go, then releases it.
async function longPress() {
  h.x(screen.display, "xdotool", ["mousedown", "1"]);
  try {
    await h.waitFor(() => grabs() === FREE, { timeout: 20000, what: "the unlock by a long press" });
  } finally {
    h.x(screen.display, "xdotool", ["mouseup", "1"]);
  }
}

const pointer = () => witness("pointer").split(" ").map(Number);
const key = (...names) => h.x(screen.display, "xdotool", ["key", "--delay", "40", ...names]);

// ---- tests ------------------------------------------------------------------

test("a whole cleaning run: nothing reaches the other client until a long press unlocks", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    // The witness does see input when nothing holds it.
    await recorder.focus();
    key("a");
    h.x(screen.display, "xdotool", ["click", "1"]);
    await h.waitFor(() => recorder.input().length >= 4, { what: "the witness's own input" });
    assert.deepEqual(recorder.input(), ["key 38 down", "key 38 up", "button 1 press", "button 1 release"]);
    assert.equal(witness("cursor"), "visible");

    await enter(app);
    assert.equal(witness("cursor"), "blank");
    assert.deepEqual(pointer(), CENTRE);
    recorder.clear();

    // Keys, clicks, scrolls and moves aimed at the other window, which has
    // the focus and the pointer over it as far as anyone else can tell.
    h.x(screen.display, "xdotool", ["windowfocus", String(parseInt(recorder.id, 16))]);
    h.x(screen.display, "xdotool", ["mousemove", "120", "100"]);
    key("a", "b", "Return", "Escape", "alt+Tab", "ctrl+alt+Delete", "super");
    for (const button of ["1", "3", "2", "4", "5", "8"]) h.x(screen.display, "xdotool", ["click", button]);
    h.x(screen.display, "xdotool", ["mousemove", "30", "30"]);
    await h.waitFor(() => pointer().join() === CENTRE.join(), { what: "the pointer back at the centre" });

    // A short click does nothing.
    h.x(screen.display, "xdotool", ["click", "1"]);
    await sleep(1200);  // longer than the hold, so a delivered press would be under way
    assert.equal(grabs(), LOCKED);
    assert.ok(isFullScreen(app));

    const held = Date.now();
    await longPress();
    const tookMs = Date.now() - held;
    await backToItsSize(app);
    assert.equal(witness("cursor"), "visible");

    // Input reaches the other client again; whatever had leaked while locked
    // would have come before this key.
    await recorder.focus();
    key("z");
    await recorder.waitLine(/^key 52 up$/, "the key after the unlock");
    assert.deepEqual(recorder.input(), ["key 52 down", "key 52 up"]);
    t.diagnostic(`the button was held ${tookMs} ms until the unlock`);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

for (const { before: capsBefore, presses } of [
  { before: false, presses: 3 },
  { before: true, presses: 1 },
  { before: false, presses: 2 },
]) {
  test(`Caps Lock ${capsBefore ? "on" : "off"} before, pressed ${presses} times while locked, is as it was`, async () => {
    witness("caps", capsBefore ? "on" : "off");
    const app = await startQuorvelin();
    try {
      await enter(app);
      for (let i = 0; i < presses; i++) key("Caps_Lock");
      await sleep(300);
      assert.equal(witness("caps"), capsBefore ? "on" : "off", "during the lock");
      await longPress();
      assert.equal(witness("caps"), capsBefore ? "on" : "off", "after the lock");
      key("Caps_Lock");
      assert.equal(witness("caps"), capsBefore ? "off" : "on", "the key works again after the lock");
    } finally {
      await app.close();
      witness("caps", "off");
    }
  });
}

test("a sleep announced by logind while locked unlocks; while idle, or a wake-up, does nothing", async () => {
  const app = await startQuorvelin();
  try {
    witness("sleep", "true");  // idle: nothing is watched
    witness("sleep", "false");
    await sleep(300);
    assert.ok(hasWindowSize(app));
    assert.equal(grabs(), FREE);

    await enter(app);
    witness("sleep", "false");  // the wake-up announcement
    await sleep(300);
    assert.equal(grabs(), LOCKED);

    witness("sleep", "true");
    await h.waitFor(() => grabs() === FREE, { what: "the unlock by the sleep" });
    // The page heard of it: it left full screen and is back at its idle view.
    await backToItsSize(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view" });

    // A later lock works and is watched again.
    await enter(app);
    witness("sleep", "true");
    await h.waitFor(() => grabs() === FREE, { what: "the second unlock by a sleep" });
  } finally {
    await app.close();
  }
});

test("a sleep while the window manager is slow to answer: the window still comes back to its size and place", async () => {
  const app = await startQuorvelin();
  try {
    const start = h.geometry(screen.display, app.window);
    await enter(app);
    screen.pauseWindowManager();
    try {
      witness("sleep", "true");
      await h.waitFor(() => grabs() === FREE, { what: "the unlock by the sleep" });
      await sleep(200);  // the page's requests to leave full screen and to centre are sent by now
    } finally {
      screen.resumeWindowManager();
    }
    await backToItsSize(app);
    // Centred again, where it started. The frame may have gained a resize
    // handle a few pixels high on the way, which moves the centre a little.
    let g;
    try {
      await h.waitFor(() => {
        g = h.geometry(screen.display, app.window);
        return Math.abs(g.x - start.x) <= 3 && Math.abs(g.y - start.y) <= 3;
      }, { timeout: 10000, what: "the window back in its place" });
    } catch (e) {
      throw new Error(`${e.message}: at ${g.x}, ${g.y}; it started at ${start.x}, ${start.y}`);
    }
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
  } finally {
    await app.close();
  }
});

test("the desktop's idle inhibitor and the X screen saver are held off only while locked", async () => {
  const inhibitor = startWitness("inhibitor");
  await inhibitor.waitLine(/^ready$/, "the screen saver service");
  const app = await startQuorvelin();
  h.x(screen.display, "xset", ["s", "1", "0"]);
  try {
    await enter(app);
    const cookie = (await inhibitor.waitLine(/^inhibit \d+$/)).split(" ")[1];
    await sleep(2500);  // past the screen saver's time-out
    assert.equal(witness("screensaver"), "off", "no screen saver while locked");

    await longPress();
    await inhibitor.waitLine(new RegExp(`^uninhibit ${cookie}$`), "the release of the inhibitor");
    await h.waitFor(() => witness("screensaver") === "on", { what: "the screen saver after the lock" });
    assert.deepEqual(inhibitor.lines(), ["ready", `inhibit ${cookie}`, `uninhibit ${cookie}`]);
  } finally {
    h.x(screen.display, "xset", ["s", "0", "0"]);
    h.x(screen.display, "xset", ["s", "reset"]);
    await app.close();
    await inhibitor.stop();
  }
});

test("a lock that cannot be had shows the permission view and changes nothing; a later one works", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  const holder = startWitness("hold-grab");
  try {
    assert.equal(await holder.waitLine(/^(held|refused)$/), "held");
    await h.click(screen.display, app.window, ENTER.x, ENTER.y);
    await backToItsSize(app);
    await h.waitFor(() => permissionShown(app), { what: "the permission view" });
    assert.equal(witness("cursor"), "visible");
    const g = h.geometry(screen.display, app.window);
    assert.deepEqual(pointer(), [g.x + ENTER.x, g.y + ENTER.y], "the pointer stays where it was clicked");

    // Once the other client lets go, the page tries again when its window
    // gets the focus back (the end of the other grab may give it back already).
    await holder.stop();
    if (grabs() !== LOCKED) {
      await recorder.focus();
      h.x(screen.display, "xdotool", ["windowactivate", "--sync", app.window]);
    }
    await h.waitFor(() => grabs() === LOCKED, { what: "the lock when the window got the focus" });
    // The page goes full screen just after the lock, as a person would see
    // before pressing; a press held while the window changes size is not what
    // this test is about.
    await h.waitFor(() => isFullScreen(app), { what: "full screen" });
    await longPress();
  } finally {
    await holder.stop();
    await app.close();
    await recorder.stop();
  }
});

for (const hide of ["windowminimize", "windowunmap"]) {
  test(`a locked window that another client hides (${hide}) comes back with the grab`, async () => {
    const app = await startQuorvelin();
    try {
      await enter(app);
      h.x(screen.display, "xdotool", [hide, app.window]);
      await h.waitFor(() => /Map State: IsViewable/.test(h.x(screen.display, "xwininfo", ["-id", app.window])) &&
        grabs() === LOCKED, { what: "the window and the grab back" });
      await h.waitFor(() => pointer().join() === CENTRE.join(), { what: "the pointer at the centre" });
      await longPress();
      await backToItsSize(app);
    } finally {
      await app.close();
    }
  });
}

test("a lock whose process is killed gives every input back", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    key("Caps_Lock");
    app.child.kill("SIGKILL");
    await app.exited();
    assert.equal(grabs(), FREE);
    assert.equal(witness("caps"), "off");
    assert.equal(witness("cursor"), "visible");
    recorder.clear();
    await recorder.focus();
    key("a");
    await recorder.waitLine(/^key 38 up$/, "a key after the kill");
    assert.deepEqual(recorder.input(), ["key 38 down", "key 38 up"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// Any pixel of `colour` in the top-right corner, where the diagnostic labels stack.
// Whether a label of this colour shows in the top-right corner, also while it
// fades in or out: a pixel between the background and the colour, at least
// a third of the way.
function pillShown(colour) {
  const file = shot("diag");
  const out = execFileSync("convert", [file, "-crop", `320x120+${h.SCREEN.width - 320}+0`, "txt:-"], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  const pixels = [...out.matchAll(/\((\d+),(\d+),(\d+)\)/g)].map((m) => [+m[1], +m[2], +m[3]]);
  const background = pixels[0];
  return pixels.some((p) => {
    const alpha = blend(background, colour, p);
    return alpha >= 1 / 3 && alpha <= 1.05 &&
      h.near(p, background.map((b, i) => b + alpha * (colour[i] - b)), 4);
  });
}

// How far `p` lies from `from` towards `to`, by least squares.
function blend(from, to, p) {
  let num = 0;
  let den = 0;
  for (let i = 0; i < 3; i++) {
    num += (p[i] - from[i]) * (to[i] - from[i]);
    den += (to[i] - from[i]) ** 2;
  }
  return den ? num / den : 0;
}

test("with QUORVELIN_DIAG=1 the swallowed keys reach the page as hook-key", async () => {
  const app = await startQuorvelin({ QUORVELIN_DIAG: "1" });
  try {
    await enter(app);
    assert.ok(!pillShown(HOOK_PILL));
    // A label lasts two seconds: each look comes right after a fresh key.
    await h.waitFor(() => {
      key("a");
      return pillShown(HOOK_PILL);
    }, { what: "a hook-key label" });
    assert.ok(!pillShown(KEY_PILL), "the page itself saw no key");
    await longPress();
  } finally {
    await app.close();
  }
});

test("without QUORVELIN_DIAG the page shows no key labels", async () => {
  const app = await startQuorvelin();
  try {
    await enter(app);
    key("a", "b", "c");
    await sleep(400);
    assert.ok(!pillShown(HOOK_PILL));
    assert.ok(!pillShown(KEY_PILL));
    await longPress();
  } finally {
    await app.close();
  }
});
