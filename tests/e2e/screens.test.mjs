// The input lock on X screens other than the usual one: two monitors side by
// side, and a high-resolution screen that GTK draws at scale 2. Checked from
// outside, as lock.test.mjs does, with lock_witness.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";

import {
  ENTER,
  WINDOW,
  screen,
  useLockScreen,
  grabs,
  LOCKED,
  FREE,
  startRecorder,
  startQuorvelin,
  idleShown,
  isFullScreen,
  enter,
  longPress,
  pointer,
  key,
} from "./lock_support.mjs";

// Twice the usual screen each way: two monitors of 1440 x 1800 side by side,
// or one screen at scale 2.
const SIZE = { width: 2 * h.SCREEN.width, height: 2 * h.SCREEN.height };
useLockScreen(SIZE);

const xrandr = (...args) => h.x(screen.display, "xrandr", args);
const geometry = (app) => h.geometry(screen.display, app.window);
const inside = (g, m) => g.x >= m.x && g.y >= m.y && g.x + g.width <= m.x + m.width && g.y + g.height <= m.y + m.height;

test("on the second of two monitors, the lock fills that monitor, pins the pointer there and lets go on a long press", async (t) => {
  const LEFT = { x: 0, y: 0, width: SIZE.width / 2, height: SIZE.height };
  const RIGHT = { x: SIZE.width / 2, y: 0, width: SIZE.width / 2, height: SIZE.height };
  // Two RandR monitors on Xvfb's one output. Openbox sees both (through
  // Xinerama); GTK sees only a monitor that has an output, and Xvfb has one
  // output: it goes to the right monitor, so that a pointer held at the
  // screen's middle, or at the first monitor's, would show.
  xrandr("--setmonitor", "left", `${LEFT.width}/380x${LEFT.height}/475+0+0`, "none");
  xrandr("--setmonitor", "right", `${RIGHT.width}/380x${RIGHT.height}/475+${RIGHT.x}+0`, "screen");
  t.after(() => {
    xrandr("--delmonitor", "left");
    xrandr("--delmonitor", "right");
  });
  assert.match(xrandr("--listmonitors"), /Monitors: 2/);

  const recorder = await startRecorder();  // at the top left, on the left monitor
  const app = await startQuorvelin();
  try {
    h.x(screen.display, "xdotool", ["windowmove", "--sync", app.window, String(RIGHT.x + 500), "600"]);
    await h.waitFor(() => inside(geometry(app), RIGHT), { what: "the window on the right monitor" });
    const before = geometry(app);

    await h.click(screen.display, app.window, ENTER.x, ENTER.y);
    await h.waitFor(() => grabs() === LOCKED, { what: "the grab" });
    await h.waitFor(() => {
      const g = geometry(app);
      return g.x === RIGHT.x && g.y === RIGHT.y && g.width === RIGHT.width && g.height === RIGHT.height;
    }, { what: "full screen on the right monitor" });
    assert.deepEqual(pointer(), [RIGHT.x + RIGHT.width / 2, RIGHT.height / 2], "the pointer over the window's middle");

    // Keys, clicks and moves aimed at the other client, on the other monitor.
    recorder.clear();
    h.x(screen.display, "xdotool", ["mousemove", "120", "100"]);
    h.x(screen.display, "xdotool", ["click", "1"]);
    key("a", "Escape", "alt+Tab");
    await sleep(500);
    assert.deepEqual(recorder.input(), [], "nothing reached the other client");
    assert.deepEqual(pointer(), [RIGHT.x + RIGHT.width / 2, RIGHT.height / 2], "the pointer still pinned");

    await longPress();
    await h.waitFor(() => idleShown(app), { what: "the idle view in its window" });
    const after = geometry(app);
    assert.ok(inside(after, RIGHT), `back on the right monitor: ${JSON.stringify(after)}`);
    assert.ok(Math.abs(after.x - before.x) <= 4 && Math.abs(after.y - before.y) <= 4,
      `back where it was: ${JSON.stringify(before)}, now ${JSON.stringify(after)}`);
    assert.equal(grabs(), FREE);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// The monitor that holds the locked window unplugged: the X server keeps the
// grab with the program, so a long press still ends the lock wherever the
// pointer is, and the window comes back whole on the screen as it is now.
test("the monitor that holds the locked window removed while locked: a long press still unlocks, and the window comes back on the screen", async (t) => {
  const LEFT = { x: 0, y: 0, width: SIZE.width / 2, height: SIZE.height };
  const RIGHT = { x: SIZE.width / 2, y: 0, width: SIZE.width / 2, height: SIZE.height };
  xrandr("--setmonitor", "left", `${LEFT.width}/380x${LEFT.height}/475+0+0`, "none");
  xrandr("--setmonitor", "right", `${RIGHT.width}/380x${RIGHT.height}/475+${RIGHT.x}+0`, "screen");
  t.after(() => {
    for (const name of ["left", "right"]) {
      try {
        xrandr("--delmonitor", name);
      } catch {
        // already gone
      }
    }
  });
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    h.x(screen.display, "xdotool", ["windowmove", "--sync", app.window, String(RIGHT.x + 500), "600"]);
    await h.waitFor(() => inside(geometry(app), RIGHT), { what: "the window on the right monitor" });
    await h.click(screen.display, app.window, ENTER.x, ENTER.y);
    await h.waitFor(() => grabs() === LOCKED, { what: "the grab" });

    xrandr("--delmonitor", "right");
    await sleep(1000);
    assert.equal(grabs(), LOCKED, "the lock let go when the monitor went");
    recorder.clear();
    h.x(screen.display, "xdotool", ["mousemove", "120", "100"]);
    h.x(screen.display, "xdotool", ["click", "1"]);
    key("a");
    await sleep(300);
    assert.deepEqual(recorder.input(), [], "something reached the other client while locked");

    await longPress();
    await h.waitFor(() => idleShown(app), { what: "the idle view in its window" });
    const after = geometry(app);
    assert.ok(inside(after, { x: 0, y: 0, ...SIZE }), `back on the screen: ${JSON.stringify(after)}`);
    assert.deepEqual([after.width, after.height], [WINDOW.width, WINDOW.height], "back at its size");
    await recorder.focus();
    key("z");
    await recorder.waitLine(/^key 52 up$/, "the key after the unlock");
    assert.deepEqual(recorder.input(), ["key 52 down", "key 52 up"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

test("at scale 2 the page has its 400 x 460, the pointer is pinned over its middle, and a long press on it unlocks", async () => {
  assert.match(xrandr("--listmonitors"), /Monitors: 1/);
  const app = await startQuorvelin({ GDK_SCALE: "2" });
  try {
    const g = geometry(app);
    assert.deepEqual([g.width, g.height], [2 * WINDOW.width, 2 * WINDOW.height], "twice the window's size in pixels");

    await enter(app);
    assert.ok(isFullScreen(app));
    assert.deepEqual(pointer(), [SIZE.width / 2, SIZE.height / 2], "the pointer over the window's middle");

    // The held press reaches the page where the pointer is, and its fill
    // ends the lock.
    await longPress();
    await h.waitFor(() => idleShown(app), { what: "the idle view in its window" });
    assert.equal(grabs(), FREE);
  } finally {
    await app.close();
  }
});
