// What the input lock's end-to-end tests on a Wayland compositor share: a
// headless sway for the whole file, a private message bus, another Wayland
// client (wayland_witness record) that records the input reaching it, a
// pointer device of ours (wayland_witness pointer, the virtual-pointer
// protocol), keys from wtype, and the app started and driven as a person
// would.
import { before, after } from "node:test";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import { startBus, viewIn, ENTER, GOT_IT, GOT_IT_EDGE, BUTTON } from "./lock_support.mjs";

export const WAYLAND_WITNESS =
  process.env.QUORVELIN_WAYLAND_WITNESS_BIN ||
  path.join(path.dirname(h.BIN), "..", "tests", "e2e", "wayland_witness");
export const APP_ID = "app.quorvelin.desktop";

export let sway;
export let pointer;
let bus;

// Call once at the top of a test file; `config` is added to sway's.
export function useSway(config = "") {
  before(async () => {
    sway = await startSway(config);
    h.pictureOnTimeout(shot);
    bus = await startBus();
    pointer = await startPointer();
  });
  after(async () => {
    await pointer?.stop();
    await bus?.stop();
    await sway?.stop();
  });
}

export function busEnv() {
  return { DBUS_SYSTEM_BUS_ADDRESS: bus.address, DBUS_SESSION_BUS_ADDRESS: bus.address };
}

// ---- the compositor -----------------------------------------------------------

// Sway refuses to run as root: run by root, it runs as nobody, with a runtime
// directory that nobody owns (root can still reach its sockets). It has no
// input devices; a keyboard of wtype's kept there for the whole file gives
// the seat a keyboard that outlives each wtype run (a client's keyboard
// would otherwise come and go with every key sent).
export async function startSway(extraConfig = "") {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "quorvelin-sway-"));
  fs.chmodSync(base, 0o755);
  const runtime = path.join(base, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const config = path.join(base, "config");
  fs.writeFileSync(
    config,
    [
      `output HEADLESS-1 resolution ${h.SCREEN.width}x${h.SCREEN.height}`,
      "default_border none",
      "default_floating_border none",
      "focus_follows_mouse no",
      // Sway grants pointer locks only under a seat configuration that allows them.
      "seat * pointer_constraint enable",
      // The tests' `seat seat0 ...` commands make a configuration of seat0's
      // own, and a seat configured without attaching devices loses them all.
      "seat seat0 attach *",
      "xwayland enable",
      // Where the X server started for X clients can be found.
      // The X server lets in only its own user: the app, as root, is let in too.
      `exec sh -c 'xhost +si:localuser:root >/dev/null; echo "$DISPLAY" > ${runtime}/x-display'`,
      extraConfig,
    ].join("\n") + "\n",
    { mode: 0o644 },
  );
  const root = process.getuid() === 0;
  if (root) fs.chownSync(runtime, 65534, 65534);
  const env = {
    PATH: process.env.PATH,
    HOME: runtime,
    XDG_RUNTIME_DIR: runtime,
    XDG_CACHE_HOME: path.join(runtime, "cache"),
    WLR_BACKENDS: "headless",
    WLR_LIBINPUT_NO_DEVICES: "1",
    WLR_RENDERER: "pixman",
  };
  const command = root ? ["setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", config]]
    : ["sway", ["-c", config]];
  const child = spawn(command[0], command[1], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  let keeper;
  const stop = async () => {
    keeper?.kill("SIGKILL");
    child.kill("SIGTERM");
    await Promise.all([keeper && exited(keeper), exited(child)]);
    fs.rmSync(base, { recursive: true, force: true });
  };
  let socket, ipc;
  try {
    await h.waitFor(() => {
      if (child.exitCode !== null) throw new Error(`sway exited with ${child.exitCode}: ${output}`);
      const names = fs.readdirSync(runtime);
      const wl = names.find((n) => /^wayland-\d+$/.test(n));
      const sock = names.find((n) => /^sway-ipc\..*\.sock$/.test(n));
      if (!wl || !sock) return false;
      socket = path.join(runtime, wl);
      ipc = path.join(runtime, sock);
      return true;
    }, { timeout: 60000, what: "sway" });
    const clientEnv = { ...process.env, WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime, SWAYSOCK: ipc };
    delete clientEnv.DISPLAY;
    keeper = spawn("wtype", ["-s", "2000000000", "x"], { env: clientEnv, stdio: "ignore" });
    await h.waitFor(() => /"keyboard"/.test(swaymsgIn(ipc, ["-t", "get_inputs"])), { what: "the keyboard" });
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    socket,
    ipc,
    runtime,
    stop,
    output: () => output,
    // The environment of a Wayland client of this compositor.
    clientEnv: () => {
      const env = { ...process.env, WAYLAND_DISPLAY: socket, SWAYSOCK: ipc, XDG_RUNTIME_DIR: runtime };
      delete env.DISPLAY;
      return env;
    },
    xDisplay: () => {
      try {
        return fs.readFileSync(path.join(runtime, "x-display"), "utf8").trim() || null;
      } catch {
        return null;
      }
    },
  };
}

export function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", resolve));
}

function swaymsgIn(ipc, args) {
  return execFileSync("swaymsg", ["-s", ipc, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

export const swaymsg = (...args) => swaymsgIn(sway.ipc, args);

// Every window sway shows.
export function windows() {
  const found = [];
  const walk = (node) => {
    if ((node.type === "con" || node.type === "floating_con") && (node.app_id !== undefined || node.pid))
      found.push(node);
    for (const child of [...(node.nodes || []), ...(node.floating_nodes || [])]) walk(child);
  };
  walk(JSON.parse(swaymsg("-t", "get_tree")));
  return found;
}

export function windowOf(pid) {
  return windows().find((w) => w.pid === pid);
}

// The window's inner area on the screen.
export function geometry(pid) {
  const w = windowOf(pid);
  if (!w) throw new Error(`no window of process ${pid}`);
  return {
    x: w.rect.x + w.window_rect.x,
    y: w.rect.y + w.window_rect.y,
    width: w.window_rect.width,
    height: w.window_rect.height,
    fullscreen: w.fullscreen_mode !== 0,
    focused: w.focused,
    idleInhibited: w.inhibit_idle,
  };
}

let shots = 0;
export function shot(name) {
  shots += 1;
  const dir = path.join(path.dirname(new URL(import.meta.url).pathname), "screenshots");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `wayland-${shots}-${name}.png`);
  execFileSync("grim", [file], { env: sway.clientEnv(), stdio: ["ignore", "pipe", "pipe"] });
  return file;
}

// ---- input --------------------------------------------------------------------

// Keys through wtype's own keyboard: `wtype` arguments.
export function wtype(...args) {
  execFileSync("wtype", args, { env: sway.clientEnv(), stdio: ["ignore", "pipe", "pipe"] });
}

// A pointer driven through a helper process's standard input (the move,
// down, up, scroll and key commands of wayland_witness pointer, mutter_remote
// and kwin_remote):
// it prints "ready" when it can take commands and "done" once the compositor
// has taken each, and each command resolves then.
export async function commandedPointer(child, what) {
  let out = "";
  let errors = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (errors += d));
  const count = (word) => out.split("\n").filter((l) => l === word).length;
  const check = () => {
    if (child.exitCode !== null) throw new Error(`${what} exited with ${child.exitCode}: ${errors}`);
  };
  await h.waitFor(() => (check(), count("ready") > 0), { what });
  let sent = 0;
  const write = (command) => {
    sent += 1;
    child.stdin.write(command + "\n");
  };
  const settled = (about, timeout = 30000) =>
    h.waitFor(() => (check(), count("done") >= sent), { timeout, what: `${what}'s ${about}` });
  const send = async (command) => {
    write(command);
    await settled(command);
  };
  return {
    send,
    // Commands given without waiting for each: `settled` waits until all
    // given so far are taken.
    write,
    settled,
    // How many commands it has taken so far.
    taken: () => count("done"),
    output: () => out,
    move: (x, y) => send(`move ${Math.round(x)} ${Math.round(y)}`),
    down: (button = 1) => send(`down ${button}`),
    up: (button = 1) => send(`up ${button}`),
    async click(button = 1) {
      await send(`down ${button}`);
      await send(`up ${button}`);
    },
    scroll: () => send("scroll"),
    async stop() {
      child.stdin.end();
      await exited(child);
    },
  };
}

// Our pointer device (of the file's compositor unless told another).
export function startPointer(compositor = sway) {
  const child = spawn(WAYLAND_WITNESS, ["pointer", String(h.SCREEN.width), String(h.SCREEN.height)], {
    env: compositor.clientEnv(),
    stdio: ["pipe", "pipe", "pipe"],
  });
  return commandedPointer(child, "the pointer device");
}

// A window of another client, started with `env`, that records the input
// reaching it; resolves once it is shown.
export async function spawnRecorder(env) {
  const child = spawn(WAYLAND_WITNESS, ["record"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let errors = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (errors += d));
  const recorder = {
    child,
    lines: () => out.split("\n").filter(Boolean),
    clear() {
      out = "";
    },
    // What reached it of keys, buttons, scrolls and touches.
    input() {
      return this.lines().filter((l) => /^(key|button|scroll|touch)/.test(l));
    },
    async waitLine(pattern, what = String(pattern)) {
      return h.waitFor(() => {
        const line = this.lines().find((l) => pattern.test(l));
        if (line) return line;
        if (child.exitCode !== null) throw new Error(`the witness exited with ${child.exitCode}: ${errors}`);
        return null;
      }, { what });
    },
    async stop() {
      child.kill("SIGTERM");
      await exited(child);
    },
  };
  await recorder.waitLine(/^ready$/, "the witness's window");
  return recorder;
}

export async function startRecorder() {
  const recorder = await spawnRecorder(sway.clientEnv());
  // Gives it the keyboard focus.
  recorder.focus = async () => {
    swaymsg(`[pid=${recorder.child.pid}] focus`);
    await h.waitFor(() => windowOf(recorder.child.pid)?.focused, { what: "the witness focused" });
  };
  await h.waitFor(() => windowOf(recorder.child.pid), { what: "the witness in sway's tree" });
  return recorder;
}

// ---- the app ------------------------------------------------------------------

// The app with a home of its own, a client of the compositor at `socket`
// natively (nothing tells GDK which backend to use) unless `env` says
// otherwise (`env` names its buses too); started, not yet waited for.
export function spawnApp(socket, env = {}) {
  const home = h.makeHome();
  const appEnv = { ...h.appEnv(undefined, home, { NO_AT_BRIDGE: "1", ...env }) };
  appEnv.WAYLAND_DISPLAY = socket;
  if (!("DISPLAY" in env)) delete appEnv.DISPLAY;
  const child = spawn(h.BIN, [], { env: appEnv, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.resume();
  return {
    child,
    home,
    stderr: () => stderr,
    exited: () => exited(child),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await h.waitFor(() => child.exitCode !== null || child.signalCode !== null, { what: "the app to quit" });
        if (child.exitCode !== 0) throw new Error(`the app quit with ${child.exitCode ?? child.signalCode}: ${stderr}`);
      }
    },
    async close() {
      try {
        await this.stop();
      } finally {
        await home.remove();
      }
    },
    // Ended at once, when it did not come up as it should.
    async kill() {
      child.kill("SIGKILL");
      await exited(child);
      await home.remove();
    },
  };
}

// The app on sway, through its help to the idle view.
export async function startQuorvelin(env = {}) {
  const app = spawnApp(sway.socket, { ...busEnv(), ...env });
  const { child } = app;
  app.geometry = () => {
    try {
      return geometry(child.pid);
    } catch (e) {
      throw new Error(`${e.message} (exit ${child.exitCode ?? child.signalCode}): ${app.stderr().slice(-2000)}`);
    }
  };
  try {
    await h.waitFor(() => {
      if (child.exitCode !== null) throw new Error(`app exited with ${child.exitCode}: ${app.stderr()}`);
      return windowOf(child.pid);
    }, { timeout: 60000, what: "the Quorvelin window" });
    app.size = await h.waitFor(() => {
      const g = app.geometry();
      return g.width > 0 && !g.fullscreen ? { width: g.width, height: g.height } : null;
    }, { what: "the window's size" });
    // The compositor draws the pointer into its screenshots: out of the way.
    await pointer.move(0, h.SCREEN.height - 1);
    await h.waitFor(() => sample(app, GOT_IT_EDGE, BUTTON), { what: "the help" });
    await clickUntil(app, GOT_IT.x, GOT_IT.y, () => idleShown(app), () => sample(app, GOT_IT_EDGE, BUTTON), "the idle view");
  } catch (e) {
    await app.kill();
    throw e;
  }
  return app;
}

// Clicks at a point inside the window until `done` holds, and again while
// `unchanged` still holds a while later: the compositor's X server (Xwayland)
// was seen to lose a click now and then, and a person clicks again.
export async function clickUntil(app, rx, ry, done, unchanged, what) {
  await clickIn(app, rx, ry);
  let clicked = Date.now();
  await h.waitFor(async () => {
    if (await done()) return true;
    if (Date.now() - clicked > 3000 && (await unchanged())) {
      await clickIn(app, rx, ry);
      clicked = Date.now();
    }
    return false;
  }, { what });
}

// A click at a point inside the window; the pointer gets there first, so
// that the page knows what lies under it.
export async function clickIn(app, rx, ry, button = 1) {
  const g = app.geometry();
  await pointer.move(g.x + rx, g.y + ry);
  await sleep(150);
  await pointer.click(button);
}

// Presses "Enter Quorvelin" and waits until the lock holds.
export async function enter(app) {
  await clickIn(app, ENTER.x, ENTER.y);
  await h.waitFor(() => isLocked(app), { what: "the lock" });
}

// Holds the left button down until the lock lets go, then releases it.
export async function longPress(app) {
  await pointer.down(1);
  try {
    await h.waitFor(() => hasWindowSize(app), { timeout: 20000, what: "the unlock by a long press" }).catch((e) => {
      throw new Error(`${e.message}: the window is ${JSON.stringify(app.geometry())}`);
    });
  } finally {
    await pointer.up(1);
  }
}

// What one logical pixel is in a screenshot: grim takes the whole layout at
// the highest scale of its outputs.
export const pictureScale = () => Math.max(...JSON.parse(swaymsg("-t", "get_outputs")).map((o) => o.scale || 1));

// The colours of one screenshot of the window, at points inside it.
function coloursOf(app) {
  const g = app.geometry();
  const scale = pictureScale();
  const file = shot("view");
  return (point) => h.pixel(file, scale * (g.x + point.x), scale * (g.y + point.y));
}

// Whether each point (inside the window) has its colour.
export function sample(app, ...pairs) {
  const colourAt = coloursOf(app);
  for (let i = 0; i < pairs.length; i += 2) {
    if (!h.near(colourAt(pairs[i]), pairs[i + 1], 8)) return false;
  }
  return true;
}

export const hasWindowSize = (app) => {
  const g = app.geometry();
  return !g.fullscreen && g.width === app.size.width && g.height === app.size.height;
};
export const idleShown = (app) => hasWindowSize(app) && viewIn(coloursOf(app)) === "idle";
export const permissionShown = (app) => hasWindowSize(app) && viewIn(coloursOf(app)) === "permission";
export const isLocked = (app) => {
  const g = app.geometry();
  return g.fullscreen && g.width === h.SCREEN.width && g.height === h.SCREEN.height && g.idleInhibited && g.focused;
};

export { ENTER, GOT_IT };
