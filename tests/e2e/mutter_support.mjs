// What the input lock's end-to-end tests under GNOME's compositor share: a
// headless mutter for the whole file with a message bus of its own (its
// remote-desktop and screen-cast services live there), a PipeWire daemon
// that carries its screen cast, input and pictures through mutter_remote,
// and the app and the other client (wayland_witness record) as on sway.
// Mutter has no list of its windows to ask: where they are, and what the
// app's page shows, is read from the pictures. KWin's tests read theirs the
// same way (kwin_support.mjs starts KWin and its own input and pictures).
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import { startBus, BUTTON, IDLE_BACKGROUND } from "./lock_support.mjs";
import { exited, commandedPointer, spawnApp, spawnRecorder } from "./wayland_support.mjs";
import { wipe, forEachSeed } from "./wayland_cloth.mjs";

export const MUTTER_REMOTE =
  process.env.QUORVELIN_MUTTER_REMOTE_BIN ||
  path.join(path.dirname(h.BIN), "..", "tests", "e2e", "mutter_remote");

// The compositor of the file, and its input and pictures: `remote` moves,
// clicks, presses keys (commandedPointer's commands) and writes a picture of
// the screen with `capture(file)`, which gives the picture's size.
export let mutter;
export let remote;
let bus;

// Call once at the top of a test file; with `shell`, GNOME Shell (mutter
// with GNOME's shell on it) stands in for the plain mutter.
export function useMutter({ shell = false } = {}) {
  useCompositor(() => startMutter({ shell }), startRemote);
}

// The same with another compositor: `start` starts it and `startInput` its
// remote, once the compositor is there.
export function useCompositor(start, startInput) {
  before(async () => {
    mutter = await start();
    bus = await startBus();
    remote = await startInput();
    h.pictureOnTimeout((name) => frame().save(name));
  });
  after(async () => {
    await remote?.stop();
    await bus?.stop();
    await mutter?.stop();
  });
}

export function busEnv() {
  return { DBUS_SYSTEM_BUS_ADDRESS: bus.address, DBUS_SESSION_BUS_ADDRESS: bus.address };
}

// ---- the compositor -----------------------------------------------------------

// Mutter, with a runtime directory and a session bus of its own, and the
// PipeWire daemon (with its session manager, which links the screen cast to
// whoever reads it) in that runtime directory. GNOME Shell also needs a
// system bus to start: a private one, on which nobody answers.
export async function startMutter({ shell = false } = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "quorvelin-mutter-"));
  const runtime = path.join(base, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  // The services the session bus starts (GNOME Shell's permission store
  // among them) keep their files in this home, not the tests' user's.
  const services = await startBus({ HOME: base, XDG_DATA_HOME: path.join(base, "share") });
  const system = shell ? await startBus() : null;
  const env = {
    PATH: process.env.PATH,
    HOME: base,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: path.join(base, "config"),
    // Mesa keeps its shader cache here; without it, under the user's own
    // home from the password database, whatever HOME says.
    XDG_CACHE_HOME: path.join(base, "cache"),
    DBUS_SESSION_BUS_ADDRESS: services.address,
    GSETTINGS_BACKEND: "memory",
  };
  if (system) {
    env.DBUS_SYSTEM_BUS_ADDRESS = system.address;
    // The app installed as the package installs it (its desktop entry, which
    // GLib takes only if its program is found): GNOME Shell keeps a known
    // app's answers in the permission store.
    const applications = path.join(base, "share", "applications");
    fs.mkdirSync(applications, { recursive: true });
    const entry = fs.readFileSync(path.join(h.ROOT, "packaging/linux/app.quorvelin.desktop.desktop"), "utf8");
    fs.writeFileSync(path.join(applications, "app.quorvelin.desktop.desktop"),
      entry.replace(/^Exec=.*$/m, `Exec=${h.BIN}`));
    env.XDG_DATA_DIRS = `${path.join(base, "share")}:/usr/local/share:/usr/share`;
  }
  const children = [];
  let output = "";
  // Each in a process group of its own, so that whatever it forked goes with
  // it (a child of GNOME Shell's was seen stuck between its fork and its
  // exec, holding the shell's output open: the file's process then never
  // ended).
  const run = (command, args) => {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    children.push(child);
    return child;
  };
  const stop = async () => {
    for (const child of children.reverse()) {
      child.kill("SIGTERM");
      const late = setTimeout(() => child.kill("SIGKILL"), 10000);  // one that hangs on its way out
      await exited(child);
      clearTimeout(late);
      try {
        process.kill(-child.pid, "SIGKILL");  // what it left of its group
      } catch {
        // nothing left
      }
      child.stdout.destroy();
      child.stderr.destroy();
    }
    await services.stop();
    await system?.stop();
    fs.rmSync(base, { recursive: true, force: true });
  };
  const mutterProcess = run(shell ? "gnome-shell" : "mutter", ["--headless", "--wayland", "--no-x11",
    "--virtual-monitor", `${h.SCREEN.width}x${h.SCREEN.height}`]);
  const alive = (child, name) => {
    if (child.exitCode !== null) throw new Error(`${name} exited with ${child.exitCode}: ${output}`);
  };
  let socket, monitor;
  try {
    await h.waitFor(() => {
      alive(mutterProcess, "mutter");
      monitor = /Added virtual monitor (\S+)/.exec(output)?.[1];
      socket = fs.readdirSync(runtime).find((n) => /^wayland-\d+$/.test(n));
      // GNOME Shell takes its names on the bus, the remote desktop's among
      // them, once its own start is done.
      const started = shell ? /GNOME Shell started/.test(output) : true;
      return monitor && socket && /Using Wayland display name/.test(output) && started;
    }, { timeout: 60000, what: shell ? "GNOME Shell" : "mutter" });
    const pipewire = run("pipewire", []);
    await h.waitFor(() => {
      alive(pipewire, "pipewire");
      return fs.existsSync(path.join(runtime, "pipewire-0"));
    }, { what: "pipewire" });
    run("wireplumber", []);
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    socket: path.join(runtime, socket),
    runtime,
    monitor,
    services: services.address,
    stop,
    output: () => output,
    // The environment of a Wayland client of this compositor.
    clientEnv: () => {
      const clientEnv = { ...process.env, WAYLAND_DISPLAY: path.join(runtime, socket), XDG_RUNTIME_DIR: runtime };
      delete clientEnv.DISPLAY;
      return clientEnv;
    },
  };
}

// ---- input and pictures -----------------------------------------------------

// One remote-desktop session for the whole file: its keyboard and pointer
// stay on the seat (a client binds a new keyboard only after the seat has
// announced it, and the first key would be lost each time), and its screen
// cast gives the pictures.
export async function startRemote() {
  const child = spawn(MUTTER_REMOTE, [mutter.monitor], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: mutter.services },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const remote = await commandedPointer(child, "mutter's remote desktop");
  remote.node = Number(/^node (\d+)$/m.exec(remote.output())[1]);
  withKeys(remote);
  // The seat has a keyboard once the session has sent its first key: one
  // that changes nothing, before any window is there.
  await remote.keys(KEY.LEFTSHIFT);
  // A reader now and then never gets its buffer (seen about once in a few
  // hundred pictures on a busy machine, while the readers before and after
  // it got theirs at once): it is killed and a new one reads.
  remote.capture = (file) => {
    for (let attempt = 1; ; attempt++) {
      try {
        execFileSync("gst-launch-1.0", ["-q", "pipewiresrc", `path=${remote.node}`, "num-buffers=1", "!",
          "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", `location=${file}`], {
          env: { ...process.env, XDG_RUNTIME_DIR: mutter.runtime },
          stdio: ["ignore", "pipe", "pipe"],
          timeout: 10000,
          killSignal: "SIGKILL",
        });
        return h.SCREEN;  // the virtual monitor's size
      } catch (e) {
        if (e.code !== "ETIMEDOUT" || attempt === 3) throw e;
      }
    }
  };
  return remote;
}

// Keys by their evdev codes, pressed in order and released in reverse
// (modifiers last, as a person lets go of them), for a remote that has
// `send`.
export function withKeys(remote) {
  remote.keys = async (...codes) => {
    for (const code of codes) await remote.send(`key ${code} down`);
    for (const code of [...codes].reverse()) await remote.send(`key ${code} up`);
  };
  return remote;
}

// evdev codes of the keys the tests press.
export const KEY = { ESC: 1, LEFTSHIFT: 42, TAB: 15, W: 17, A: 30, ENTER: 28, B: 48, Z: 44, LEFTALT: 56, LEFTMETA: 125,
  F3: 61 };

// A picture of the whole screen (the pointer is not in it), of the size the
// remote gives.
export function frame() {
  const file = path.join(mutter.runtime, "frame.rgb");
  const { width, height } = remote.capture(file);
  const data = fs.readFileSync(file);
  if (data.length !== width * height * 3) throw new Error(`a picture of ${data.length} bytes`);
  return {
    data,
    width,
    height,
    pixel: (x, y) => [...data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)],
    // Kept under tests/e2e/screenshots/, to be looked at.
    save(name) {
      const dir = path.join(path.dirname(new URL(import.meta.url).pathname), "screenshots");
      fs.mkdirSync(dir, { recursive: true });
      const png = path.join(dir, `${mutter.name ?? "mutter"}-${name}.png`);
      execFileSync("convert", ["-size", `${width}x${height}`, "-depth", "8", `rgb:${file}`, png]);
      return png;
    },
  };
}

// The box of the pixels of `colour` in the picture, or null when there are
// none.
export function boxOf(picture, colour, tolerance = 4) {
  const { width, height } = picture;
  let x0 = width, y0 = height, x1 = -1, y1 = -1;
  const d = picture.data;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      if (Math.abs(d[i] - colour[0]) <= tolerance && Math.abs(d[i + 1] - colour[1]) <= tolerance &&
          Math.abs(d[i + 2] - colour[2]) <= tolerance) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
  }
  if (x1 < 0) return null;
  return { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1, centre: [(x0 + x1) / 2, (y0 + y1) / 2] };
}

// The other client's window: the only large white area of the screen (the
// page's white is text), found by its first row of white.
export function witnessBox(picture) {
  const { width, height } = picture;
  const white = (x, y) => picture.pixel(x, y).every((v) => v === 255);
  for (let y = 0; y < height; y++) {
    let run = 0;
    for (let x = 0; x < width; x++) {
      run = white(x, y) ? run + 1 : 0;
      if (run < 200) continue;
      while (x + 1 < width && white(x + 1, y)) x++, run++;
      const x0 = x - run + 1;
      let y1 = y;
      while (y1 + 1 < height && white(x0 + (run >> 1), y1 + 1)) y1++;
      if (y1 - y + 1 < 120) break;
      return { x: x0, y, width: run, height: y1 - y + 1, centre: [x0 + (run >> 1), (y + y1) >> 1] };
    }
  }
  return null;
}

// The app's page shows one filled button in its help ("Got It") and in its
// idle view ("Enter Quorvelin", the wider one); while locked, only the
// outline of one in that colour.
export const pageButton = (picture) => {
  const box = boxOf(picture, BUTTON);
  return box && h.near(picture.pixel(box.x + 8, Math.round(box.centre[1])), BUTTON, 4) ? box : null;
};
// Whether the page fills the screen: its background in every corner (the
// desktop's is darker).
export function fillsScreen(picture) {
  const { width, height } = picture;
  return [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1]]
    .every(([x, y]) => h.near(picture.pixel(x, y), IDLE_BACKGROUND, 3));
}
// The page's area in its window, found from the idle view's button: along a
// column just inside the button's left end (clear of the page's text) and
// the row through its middle, as far as the page's background goes.
export function pageBox(picture, button) {
  const background = (x, y) => h.near(picture.pixel(x, y), IDLE_BACKGROUND, 3);
  const column = button.x + 4, row = Math.round(button.centre[1]);
  let left = button.x - 1, right = button.x + button.width, top = button.y - 1, bottom = button.y + button.height;
  while (left > 0 && background(left - 1, row)) left--;
  while (right < picture.width - 1 && background(right + 1, row)) right++;
  while (top > 0 && background(column, top - 1)) top--;
  while (bottom < picture.height - 1 && background(column, bottom + 1)) bottom++;
  return { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}
// The help's "Got It" lies on the help's card, "Enter Quorvelin" on the
// page's background (the pointer is kept off the page when a picture is
// read, so no hover glow is around it).
const onBackground = (picture, b) => h.near(picture.pixel(b.x - 12, Math.round(b.centre[1])), IDLE_BACKGROUND, 3);
export const helpShown = (picture) => {
  const b = !fillsScreen(picture) && pageButton(picture);
  return b && !onBackground(picture, b) ? b : null;
};
// (The locked view's button fills as it is held: the view is the idle one
// only once the page is back in its window.)
export const idleShown = (picture) => {
  const b = !fillsScreen(picture) && pageButton(picture);
  return b && onBackground(picture, b) ? b : null;
};

// ---- the clients ----------------------------------------------------------------

export async function startRecorder() {
  const recorder = await spawnRecorder(mutter.clientEnv());
  recorder.box = await h.waitFor(() => witnessBox(frame()), { what: "the witness on the screen" });
  // A click on it gives it the keyboard focus; done once the click's
  // release has come too, so that a clear() after it leaves nothing of it.
  recorder.focus = async () => {
    const count = (line) => recorder.lines().filter((l) => l === line).length;
    const before = [count("focus in"), count("button 1 release")];
    await remote.move(...recorder.box.centre);
    await remote.click(1);
    await h.waitFor(() => count("focus in") > before[0] && count("button 1 release") > before[1],
      { what: "the witness focused by a click" }).catch((e) => {
      throw new Error(`${e.message}: ${frame().save("witness-not-focused")}`);
    });
  };
  return recorder;
}

// The app through its help to the idle view; the pointer is kept off the page
// whenever a picture is read (a button under it changes its colour).
export async function startQuorvelin(env = {}) {
  const app = spawnApp(mutter.socket, { ...busEnv(), ...env });
  try {
    const gotIt = await h.waitFor(() => {
      if (app.child.exitCode !== null) throw new Error(`app exited with ${app.child.exitCode}: ${app.stderr()}`);
      return helpShown(frame());
    }, { timeout: 60000, what: "the app's help" });
    await clickAt(...gotIt.centre);
    app.enter = await h.waitFor(() => idleShown(frame()), { what: "the idle view" });
  } catch (e) {
    await app.kill();
    throw e;
  }
  return app;
}

// A corner of the screen, clear of the page: that of the output the remote
// is pointed at, if it has one (kwin_support.mjs's view).
const aside = () => remote.aside ?? [h.SCREEN.width - 1, h.SCREEN.height - 1];

// The pointer reaches the other client again, after the app holding it was
// killed: moved over it until it tells of a motion, then a click. Seen here:
// the first moves just after the kill can reach no client (mutter has not
// yet let go of the dead client's pointer lock); the ones after do.
export async function pointerComesBackTo(recorder) {
  const [x, y] = recorder.box.centre;
  let step = 0;
  await h.waitFor(async () => {
    await remote.move(x + (step++ % 2), y);
    return recorder.lines().includes("motion");
  }, { interval: 200, what: "a move of the pointer reaching the other client" });
  await remote.click(1);
  await recorder.waitLine(/^button 1 release$/, "a click after the app was killed");
}

// A click at a point of the screen, the pointer moved away afterwards.
export async function clickAt(x, y, button = 1) {
  await remote.move(x, y);
  await sleep(150);
  await remote.click(button);
  await remote.move(...aside());
}

// The locked view over the whole screen: the other client's window hidden,
// no filled button.
export function lockedShown(picture) {
  return fillsScreen(picture) && !witnessBox(picture) && !pageButton(picture);
}

// Waits until the page is back in its window at `page` (a pageBox), the
// pointer moved off its button first: a button under the pointer glows, and
// its glow is not the page's background.
export async function pageBackAt(page) {
  await remote.move(...aside());
  let seen = null;
  let attempts = 0;
  await h.waitFor(async () => {
    // The page may go on taking the pointer to be where the long press was,
    // on its button, until the pointer moves over it (the compositor sent it
    // no leave when the pointer lock went): moved over a corner of the page
    // where it should be, clear of the button.
    if (attempts++ > 0) await remote.move(page.x + 5 + (attempts % 2), page.y + 5);
    const picture = frame();
    const button = idleShown(picture);
    seen = button && pageBox(picture, button);
    return seen && seen.x === page.x && seen.y === page.y && seen.width === page.width && seen.height === page.height;
  }, { what: "the page back at its size and place" }).catch((e) => {
    throw new Error(`${e.message}: it is ${JSON.stringify(seen)}, not ${JSON.stringify(page)}`);
  });
}

// Key lines without their codes.
export const plainKeys = (lines) => lines.map((l) => l.replace(/^key \d+/, "key"));

// A whole cleaning run against another client (the witness): it sees input
// when nothing holds it; the page has its own size; locked, keys (`shortcuts`
// among them: the compositor's own), clicks, scrolls and moves reach nothing
// and give it no focus, and a short click changes nothing; a long press
// unlocks, the page comes back at its size and place, and input reaches the
// witness again. `control`, if given, runs once the page is measured.
export async function cleaningRun(t, { shortcuts, control = null }) {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    // The witness does see input when nothing holds it.
    await recorder.focus();
    recorder.clear();
    await remote.keys(KEY.A);
    await remote.move(...recorder.box.centre);
    await remote.click(1);
    await h.waitFor(() => recorder.input().length >= 4, { what: "the witness's own input" });
    assert.deepEqual(plainKeys(recorder.input()), ["key down", "key up", "button 1 press", "button 1 release"]);

    // Whoever draws the window's title bar (GTK itself under mutter, which
    // offers it no decorations), the page keeps its own size.
    const page = pageBox(frame(), app.enter);
    assert.deepEqual([page.width, page.height], [400, 460], "the page's size in its window");
    if (control) await control(app, recorder);

    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" }).catch((e) => {
      throw new Error(`${e.message}: ${frame().save("not-locked")}`);
    });
    frame().save("locked");
    recorder.clear();

    // Keys, clicks, scrolls and moves aimed at the other window.
    await remote.keys(KEY.A);
    await remote.keys(KEY.B);
    await remote.keys(KEY.ENTER);
    await remote.keys(KEY.ESC);
    for (const keys of shortcuts) await remote.keys(...keys);
    await remote.move(...recorder.box.centre);
    for (const button of [1, 3, 2]) await remote.click(button);
    await remote.scroll();
    await remote.move(recorder.box.x + 5, recorder.box.y + 5);

    // A short click does nothing.
    await remote.click(1);
    await sleep(1200);  // longer than the hold, so a delivered press would be under way
    assert.ok(lockedShown(frame()), "still locked after a short click");

    // Held until the lock lets go; nothing reached the witness until then.
    const held = Date.now();
    await remote.down(1);
    try {
      await h.waitFor(() => idleShown(frame()), { timeout: 20000, what: "the unlock by a long press" });
      assert.deepEqual(recorder.input(), [], "nothing reached the witness while locked");
      assert.ok(!recorder.lines().includes("focus in"), "the witness was given the focus while locked");
    } finally {
      await remote.up(1);
    }
    const tookMs = Date.now() - held;
    recorder.clear();
    // Back at its size and where it was.
    await pageBackAt(page);

    // Input reaches the other client again.
    await recorder.focus();
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "the key after the unlock");
    await remote.click(3);
    await recorder.waitLine(/^button 3 release$/, "the click after the unlock");
    assert.deepEqual(plainKeys(recorder.input()),
      ["button 1 press", "button 1 release", "key down", "key up", "button 3 press", "button 3 release"]);
    t.diagnostic(`the button was held ${tookMs} ms until the unlock`);
  } finally {
    await app.close();
    await recorder.stop();
  }
}

// ---- GNOME Shell ----------------------------------------------------------------

// GNOME Shell starts in its overview; Escape leaves it for the desktop.
export async function leaveOverview() {
  await remote.keys(KEY.ESC);
  await h.waitFor(() => !h.near(frame().pixel(h.SCREEN.width / 2, h.SCREEN.height - 40), [0x22, 0x22, 0x22], 8),
    { what: "the desktop out of the overview" });
}

// GNOME Shell's question before a window may take the shortcuts ("Allow
// inhibiting shortcuts", Deny or Allow), in the middle of the screen, where
// nothing else of the tests' is dark grey.
export const DIALOG = [48, 48, 48];
export const dialogShown = (picture) => h.near(picture.pixel(h.SCREEN.width / 2, h.SCREEN.height / 2 - 50), DIALOG, 4);

// The permission view in the app's window: "Open Settings" filled (from 261
// to 313 of the page, a pixel more each way while hovered) where the idle
// view's button has ended, and the page's background just above it. `page`
// is the page's area (pageBox); the points are the page's own.
export function permissionShown(picture, page) {
  const at = (x, y) => picture.pixel(page.x + x, page.y + y);
  return !fillsScreen(picture) && h.near(at(100, 296), BUTTON, 8) && !h.near(at(110, 254), BUTTON, 8);
}

// ---- touches on the screen --------------------------------------------------------

// A touch of the screen: `fingers` put down at their points, held `holdMs`,
// moved together by `by` in steps, and lifted (the remote's "touch" commands:
// GNOME's remote desktop and KWin's fake input both have them).
export async function touch({ fingers, holdMs = 0, by = [0, 0] }) {
  const STEPS = 10;
  for (const [i, [x, y]] of fingers.entries()) await remote.send(`touch down ${i} ${x} ${y}`);
  if (holdMs) await sleep(holdMs);
  for (let step = 1; step <= STEPS && (by[0] || by[1]); step++) {
    for (const [i, [x, y]] of fingers.entries())
      await remote.send(`touch move ${i} ${x + (by[0] * step) / STEPS} ${y + (by[1] * step) / STEPS}`);
    await sleep(20);
  }
  for (const i of fingers.keys()) await remote.send(`touch up ${i}`);
}

// What a person cleaning the screen does to it: taps and holds where the
// other client's window lies under the lock, swipes of two to four fingers
// in each direction across the middle, and swipes in from each edge (the
// desktops' own gestures: GNOME's overview and workspaces, KWin's edges).
export function touchCases(witness) {
  const { width: W, height: H } = h.SCREEN;
  const [cx, cy] = [W / 2, H / 2];
  const SWIPE = 400;
  const spread = (n, [dx, dy]) => Array.from({ length: n }, (_, i) => {
    const off = (i - (n - 1) / 2) * 70;  // side by side, across the way they go
    return dx ? [cx - (dx * SWIPE) / 2, cy + off] : [cx + off, cy - (dy * SWIPE) / 2];
  });
  const ways = { up: [0, -1], down: [0, 1], left: [-1, 0], right: [1, 0] };
  const cases = [
    { name: "a tap", fingers: [witness.centre] },
    { name: "a hold of 1 s", fingers: [witness.centre], holdMs: 1000 },
    { name: "a hold of 3 s", fingers: [witness.centre], holdMs: 3000 },
  ];
  for (const n of [2, 3, 4]) {
    for (const [way, d] of Object.entries(ways))
      cases.push({ name: `a ${n}-finger swipe ${way}`, fingers: spread(n, d), by: [d[0] * SWIPE, d[1] * SWIPE] });
  }
  cases.push(
    { name: "a swipe in from the left edge", fingers: [[0, cy]], by: [SWIPE, 0] },
    { name: "a swipe in from the right edge", fingers: [[W - 1, cy]], by: [-SWIPE, 0] },
    { name: "a swipe in from the top edge", fingers: [[cx, 0]], by: [0, SWIPE] },
    { name: "a swipe in from the bottom edge", fingers: [[cx, H - 1]], by: [0, -SWIPE] },
  );
  return cases;
}

// Each touch of touchCases while locked, against a witness: the view stays
// locked, nothing reaches the witness (nor its focus), `unchanged()` (the
// desktop's own state: its overview, its desktop) names nothing that changed,
// and the held left button then ends the lock. `lock(app)` takes the lock.
// A case that fails leaves the next a new app.
export async function touchRun(t, { lock, unchanged }) {
  const recorder = await startRecorder();
  let app = await startQuorvelin();
  try {
    for (const gesture of touchCases(recorder.box)) {
      await t.test(gesture.name, async () => {
        try {
          await touchCase(app, recorder, gesture, { lock, unchanged, page: pageBox(frame(), app.enter) });
        } catch (e) {
          await app.close();
          await remote.move(...aside());
          app = await startQuorvelin();
          throw e;
        }
      });
    }
  } finally {
    await app.close();
    await recorder.stop();
  }
}

// The left button held until the page is back in its window, then let go.
export async function longPress() {
  await remote.down(1);
  try {
    await h.waitFor(() => idleShown(frame()), { timeout: 15000, what: "the unlock by a long press" });
  } finally {
    await remote.up(1);
  }
}

// ---- the cloth ------------------------------------------------------------------

const CLOTH_CHORDS = 1000;

// A seeded cloth (wayland_cloth.mjs: keys, clicks, scrolls, moves and
// touches) over the locked screen, against a witness: the view stays locked,
// nothing reaches the witness (nor its focus), the desktop's own state (what
// `state()` makes of it, compared as JSON) is what it was once locked, the
// held left button ends the lock, and the page, the witness and the
// desktop's state are then what they were before. `lock(app)` takes the
// lock; `skip` and `fingers` are the cloth's (clothSteps).
export async function clothRun(t, { lock, state, skip, fingers }) {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await forEachSeed(t, async (seed) => {
      const before = frame();
      const page = pageBox(before, app.enter);
      const witnessAt = witnessBox(before);
      const idle = JSON.stringify(await state());
      await lock(app);
      const locked = JSON.stringify(await state());
      recorder.clear();
      await wipe(remote, seed, CLOTH_CHORDS, { touches: true, skip, fingers });
      await remote.move(...aside());
      // (GNOME Shell's swipe down from the top takes the window out of full
      // screen whatever it does, and the lock puts it back: a moment.)
      await h.waitFor(() => lockedShown(frame()), { timeout: 5000, what: "the lock over the whole screen after the cloth" })
        .catch((e) => {
          const end = app.child.exitCode ?? app.child.signalCode;
          throw new Error(`${e.message}${end === null ? "" : `; the app ended (${end}): ${app.stderr().slice(-2000)}`}`);
        });
      assert.deepEqual(recorder.input(), [], "input reached the witness");
      assert.ok(!recorder.lines().includes("focus in"), "the witness was given the focus");
      assert.equal(JSON.stringify(await state()), locked, "the desktop changed while locked");
      await longPress();
      await pageBackAt(page);
      assert.deepEqual(witnessBox(frame()), witnessAt, "the witness's window moved");
      assert.equal(JSON.stringify(await state()), idle, "the desktop is not as it was before the lock");
      assert.deepEqual(recorder.input(), [], "the long press reached the witness");
    });
    // Input reaches the witness again.
    await recorder.focus();
    recorder.clear();
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key after the cloth");
  } finally {
    await app.close();
    await recorder.stop();
  }
}

async function touchCase(app, recorder, gesture, { lock, unchanged, page }) {
  await lock(app);
  recorder.clear();
  await touch(gesture);
  await sleep(1000);  // for a gesture of the desktop's to act
  const picture = frame();
  if (!lockedShown(picture)) assert.fail(`the lock is no longer over the screen: ${picture.save("touched")}`);
  assert.deepEqual(recorder.input(), [], "input reached the witness");
  assert.ok(!recorder.lines().includes("focus in"), "the witness was given the focus");
  assert.deepEqual(await unchanged(), [], "the desktop changed");
  // A person reaching for the mouse moves it first (into a corner of
  // the screen, clear of where the page's button comes back).
  await remote.move(...aside());
  await longPress();
  // Where the next case clicks to lock.
  await pageBackAt(page);
}
