// The input lock on a real X server, checked from outside: another X client
// (lock_witness) records the input that reaches it and asks the server about
// grabs, the pointer, the cursor, Caps Lock and the screen saver; a private
// message bus stands in for the system bus (logind) and the session bus (the
// desktop's screen saver service).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";

import {
  ENTER,
  HOOK_PILL,
  KEY_PILL,
  CENTRE,
  screen,
  useLockScreen,
  witness,
  grabs,
  LOCKED,
  FREE,
  startWitness,
  startRecorder,
  startQuorvelin,
  shot,
  idleShown,
  permissionShown,
  isFullScreen,
  hasWindowSize,
  backToItsSize,
  enter,
  longPress,
  pointer,
  key,
} from "./lock_support.mjs";

useLockScreen();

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
    // Where the app put its window: centred on the screen.
    await h.waitFor(() => {
      const c = h.frameCentre(screen.display, app.window);
      return Math.abs(c.x - h.SCREEN.width / 2) <= 1 && Math.abs(c.y - h.SCREEN.height / 2) <= 1;
    }, { timeout: 10000, what: "the window centred at the start" });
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

// The screen changes its size while locked (a mode changed, a monitor
// swapped): the pointer is held at the middle of the screen as it is now, and
// the window comes back centred on it, not where it was on the old one.
test("the screen resized while locked: the pointer held at its new centre, the window back centred on it", async () => {
  const xrandr = (...args) => h.x(screen.display, "xrandr", args);
  const output = /^(\S+) connected/m.exec(xrandr())[1];
  const app = await startQuorvelin();
  try {
    await enter(app);
    xrandr("--newmode", "q1280x800", "83.50", "1280", "1352", "1480", "1680", "800", "803", "809", "831", "-hsync", "+vsync");
    xrandr("--addmode", output, "q1280x800");
    xrandr("--output", output, "--mode", "q1280x800");
    await h.waitFor(() => {
      const g = h.geometry(screen.display, app.window);
      return g.width === 1280 && g.height === 800;
    }, { what: "the window over the resized screen" });
    h.x(screen.display, "xdotool", ["mousemove", "100", "100"]);
    await h.waitFor(() => pointer().join() === "640,400", { what: "the pointer held at the new centre" }).catch((e) => {
      throw new Error(`${e.message}: it is at ${pointer().join()}`);
    });
    assert.equal(grabs(), LOCKED);
    await longPress();
    await backToItsSize(app);
    let c;
    await h.waitFor(() => {
      c = h.frameCentre(screen.display, app.window);
      return Math.abs(c.x - 640) <= 2 && Math.abs(c.y - 400) <= 3;
    }, { what: "the window centred on the resized screen" }).catch((e) => {
      throw new Error(`${e.message}: its frame is centred at ${c.x}, ${c.y}`);
    });
  } finally {
    xrandr("--output", output, "--mode", `${h.SCREEN.width}x${h.SCREEN.height}`);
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
