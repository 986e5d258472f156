// What the input lock's end-to-end tests share: a virtual screen with a
// window manager and a private message bus for the whole file, another X
// client (lock_witness) that records the input reaching it and asks the
// server about grabs, the pointer, the cursor, Caps Lock and the screen
// saver, and the app started and driven as a person would.
import { before, after } from "node:test";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";

export const WITNESS =
  process.env.QUORVELIN_WITNESS_BIN || path.join(path.dirname(h.BIN), "..", "tests", "e2e", "lock_witness");

// The window's size when it is not full screen: the page's 400 x 460 under
// the menu bar. Where its buttons lie inside it (from its top-left inner
// corner).
export const MENU_BAR = 25;
export const WINDOW = { width: 400, height: 460 + MENU_BAR };
export const ENTER = { x: 200, y: MENU_BAR + 260 };
export const ENTER_EDGE = { x: 110, y: MENU_BAR + 260 };  // inside "Enter Quorvelin", off its label
export const GOT_IT = { x: 200, y: MENU_BAR + 320 };
export const GOT_IT_EDGE = { x: 110, y: MENU_BAR + 308 };
export const SETTINGS_EDGE = { x: 100, y: MENU_BAR + 296 };  // inside "Open Settings"; the idle view's background there
export const BUTTON = [0x20, 0x63, 0x9b];
export const IDLE_BACKGROUND = [0x17, 0x3f, 0x5f];
export const HOOK_PILL = [0x2e, 0x7d, 0x32];
export const KEY_PILL = [0xd1, 0x38, 0x38];
export const CENTRE = [h.SCREEN.width / 2, h.SCREEN.height / 2];

export let screen;
let bus;

// Call once at the top of a test file; `size` is the X screen's, when not
// the usual.
export function useLockScreen(size) {
  before(async () => {
    screen = await h.startDisplay(size);
    bus = await startBus();
  });
  after(async () => {
    await bus?.stop();
    await screen?.stop();
  });
}

// ---- the private bus --------------------------------------------------------

// `env` is added to the daemon's environment, which the services it starts
// inherit.
export async function startBus(env = {}) {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env: { ...process.env, ...env },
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

export function busEnv() {
  return { DBUS_SYSTEM_BUS_ADDRESS: bus.address, DBUS_SESSION_BUS_ADDRESS: bus.address };
}

// ---- the witness ------------------------------------------------------------

export function witness(...args) {
  return execFileSync(WITNESS, args, {
    env: { ...process.env, DISPLAY: screen.display, ...busEnv() },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

export const grabs = () => witness("grabs");
export const LOCKED = "keyboard taken pointer taken";
export const FREE = "keyboard free pointer free";

// A long-running witness; its lines are collected as they come.
export function startWitness(...args) {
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
        const line = this.lines().find((l) => pattern.test(l));
        if (line) return line;
        if (child.exitCode !== null) throw new Error(`lock_witness ${args[0]} exited with ${child.exitCode}: ${errors}`);
        return null;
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
export async function startRecorder() {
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

// The app through its help to the idle view. With GDK_SCALE in `env`, every
// point of the page that the tests use is scaled by it (app.scale).
export async function startQuorvelin(env = {}) {
  const home = h.makeHome();
  let app;
  try {
    app = await h.startApp(screen.display, home, { env: { ...busEnv(), NO_AT_BRIDGE: "1", ...env } });
    app.scale = Number(env.GDK_SCALE || 1);
    // A first run opens with the help.
    await h.waitFor(() => sample(app, GOT_IT_EDGE, BUTTON), { what: "the help" });
    await h.click(screen.display, app.window, GOT_IT.x * app.scale, GOT_IT.y * app.scale);
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
  } catch (e) {
    await app?.stop();
    await home.remove();
    throw e;
  }
  return {
    ...app,
    async close() {
      if (app.child.exitCode === null && app.child.signalCode === null) await app.stop();
      await home.remove();
    },
  };
}

let shots = 0;
export function shot(name) {
  shots += 1;
  return h.screenshot(screen.display, `lock-${shots}-${name}`);
}

// The colours of one screenshot of the window, at points inside it.
function coloursOf(app) {
  const g = h.geometry(screen.display, app.window);
  const file = shot("view");
  const scale = app.scale ?? 1;
  return (point) => h.pixel(file, g.x + point.x * scale, g.y + point.y * scale);
}

// Whether each point (inside the window) has its colour.
export function sample(app, ...pairs) {
  const colourAt = coloursOf(app);
  for (let i = 0; i < pairs.length; i += 2) {
    if (!h.near(colourAt(pairs[i]), pairs[i + 1], 8)) return false;
  }
  return true;
}

// Which view the page shows in its window ("idle", "permission" or
// "other"), told by where its filled button is: the idle view's "Enter
// Quorvelin" or the permission view's "Open Settings" just below it. This
// holds wherever the pointer was left: over a button the page grows it a
// little and casts a glow under it, but its inside keeps its colour and the
// glow is far from that colour. A corner of the page that no view draws on
// and no glow reaches tells that no overlay is over the view.
export const PAGE_CORNER = { x: 16, y: MENU_BAR + 16 };
export function viewIn(colourAt) {
  if (!h.near(colourAt(PAGE_CORNER), IDLE_BACKGROUND, 8)) return "other";
  const enter = h.near(colourAt(ENTER_EDGE), BUTTON, 8);
  const settings = h.near(colourAt(SETTINGS_EDGE), BUTTON, 8);
  if (enter !== settings) return enter ? "idle" : "permission";
  return "other";
}

export const idleShown = (app) => hasWindowSize(app) && viewIn(coloursOf(app)) === "idle";
export const permissionShown = (app) => hasWindowSize(app) && viewIn(coloursOf(app)) === "permission";

export function isFullScreen(app) {
  const g = h.geometry(screen.display, app.window);
  return g.width === screen.width && g.height === screen.height;
}

export function hasWindowSize(app) {
  const g = h.geometry(screen.display, app.window);
  const scale = app.scale ?? 1;
  return g.width === WINDOW.width * scale && g.height === WINDOW.height * scale;
}

// Waits until the window has its own size again, and says what it has if not.
export async function backToItsSize(app) {
  let g;
  await h.waitFor(() => {
    g = h.geometry(screen.display, app.window);
    return hasWindowSize(app);
  }, { what: "the window back to its size" }).catch((e) => {
    throw new Error(`${e.message}: it is ${g.width} x ${g.height} at ${g.x}, ${g.y}`);
  });
}

// Presses "Enter Quorvelin" and waits until the lock holds the input.
export async function enter(app) {
  const scale = app.scale ?? 1;
  await h.click(screen.display, app.window, ENTER.x * scale, ENTER.y * scale);
  await h.waitFor(() => grabs() === LOCKED, { what: "the grab" });
  await h.waitFor(() => isFullScreen(app), { what: "full screen" });
}

// Holds the left button down until the lock lets go, then releases it.
export async function longPress() {
  h.x(screen.display, "xdotool", ["mousedown", "1"]);
  try {
    await h.waitFor(() => grabs() === FREE, { timeout: 20000, what: "the unlock by a long press" });
  } finally {
    h.x(screen.display, "xdotool", ["mouseup", "1"]);
  }
}

export const pointer = () => witness("pointer").split(" ").map(Number);
export const key = (...names) => h.x(screen.display, "xdotool", ["key", "--delay", "40", ...names]);
