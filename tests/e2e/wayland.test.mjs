// The input lock under a real Wayland compositor (a headless sway), checked
// from outside: another Wayland client records the keys and pointer events
// that reach it, sway's own account of its windows tells full screen, focus
// and idle inhibition, keys come from wtype and the pointer from a virtual
// pointer of ours, and a private message bus stands in for the system bus
// (logind) and the session bus (the desktop's screen saver service).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import { ENTER, SETTINGS_EDGE, WITNESS } from "./lock_support.mjs";
import {
  APP_ID,
  sway,
  pointer,
  useSway,
  busEnv,
  swaymsg,
  wtype,
  startRecorder,
  startQuorvelin,
  clickIn,
  clickUntil,
  enter,
  longPress,
  isLocked,
  hasWindowSize,
  idleShown,
  permissionShown,
  geometry,
  windowOf,
  windows,
  shot,
} from "./wayland_support.mjs";
import { wipe, forEachSeed } from "./wayland_cloth.mjs";

// A shortcut of the compositor's that would hand the keyboard to the witness.
useSway("bindsym Mod4+w [app_id=witness] focus");

function witness(...args) {
  return execFileSync(WITNESS, args, { env: { ...process.env, ...busEnv() }, encoding: "utf8" }).trim();
}

// Away from the app's window, over the witness's.
const ASIDE = [60, 60];

// First, before any lock: once a pointer lock has ended, the compositor's X
// server (Xwayland 22) was seen to hear no more of the pointer, and its
// windows got no clicks, while Wayland clients did.
// Reported, not counted: the compositor's X server sometimes never hears of
// the pointer's moves in this headless set-up (in about one run in five the
// help's button cannot be clicked at all), which is the set-up's fault.
test("on the compositor's X server (XWayland) the lock answers no_permission and changes nothing", {
  todo: "the headless compositor's X server now and then gets no pointer input",
}, async () => {
  const display = await h.waitFor(() => sway.xDisplay(), { what: "the X server's display" });
  const app = await startQuorvelin({ GDK_BACKEND: "x11", DISPLAY: display });
  try {
    assert.equal(windowOf(app.child.pid).shell, "xwayland");
    await clickUntil(app, ENTER.x, ENTER.y, () => permissionShown(app), () => idleShown(app), "the permission view").catch((e) => {
      throw new Error(`${e.message}: the window is ${JSON.stringify(app.geometry())}, the screen in ${shot("no-permission-view")}`);
    });
    assert.ok(!geometry(app.child.pid).fullscreen && !geometry(app.child.pid).idleInhibited, "nothing held");
  } finally {
    await app.close();
  }
});

test("a whole cleaning run: nothing reaches the other client until a long press unlocks", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    // The app is a native Wayland client of the compositor, not an X one.
    assert.equal(windowOf(app.child.pid).shell, "xdg_shell");

    // The witness does see input when nothing holds it.
    await recorder.focus();
    await pointer.move(...ASIDE);
    wtype("-k", "a");
    await pointer.click(1);
    await h.waitFor(() => recorder.input().length >= 4, { what: "the witness's own input" });
    assert.deepEqual(recorder.input().map((l) => l.replace(/^key \d+/, "key")),
      ["key down", "key up", "button 1 press", "button 1 release"]);

    // Where the window was put: the middle of the output.
    const placed = app.geometry();
    assert.ok(Math.abs(placed.x + placed.width / 2 - h.SCREEN.width / 2) <= 1 &&
      Math.abs(placed.y + placed.height / 2 - h.SCREEN.height / 2) <= 1, `the window centred: ${JSON.stringify(placed)}`);

    await enter(app);
    recorder.clear();

    // Keys (the compositor's shortcut to the witness among them), clicks,
    // scrolls and moves aimed at the other window.
    wtype("a", "b");
    wtype("-k", "Return", "-k", "Escape");
    wtype("-M", "logo", "w", "-m", "logo");
    wtype("-M", "alt", "-k", "Tab", "-m", "alt");
    await pointer.move(...ASIDE);
    for (const button of [1, 3, 2]) await pointer.click(button);
    await pointer.scroll();
    await pointer.move(30, 30);

    // A short click does nothing.
    await pointer.click(1);
    await sleep(1200);  // longer than the hold, so a delivered press would be under way
    assert.ok(isLocked(app), "still locked after a short click");
    assert.ok(!geometry(recorder.child.pid).focused, "the compositor's shortcut did not move the focus");

    // Held until the lock lets go; nothing reached the witness until then
    // (nor after, up to the release: the next test).
    const held = Date.now();
    await pointer.down(1);
    try {
      await h.waitFor(() => hasWindowSize(app), { timeout: 20000, what: "the unlock by a long press" });
      assert.deepEqual(recorder.input(), [], "nothing reached the witness while locked");
    } finally {
      await pointer.up(1);
    }
    const tookMs = Date.now() - held;
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
    assert.ok(!geometry(app.child.pid).idleInhibited, "idling allowed again");
    const back = app.geometry();
    assert.deepEqual([back.x, back.y, back.width, back.height], [placed.x, placed.y, placed.width, placed.height],
      "the window back where it was");
    recorder.clear();

    // Input reaches the other client again.
    await recorder.focus();
    wtype("z");
    await recorder.waitLine(/^key \d+ up$/, "the key after the unlock");
    await pointer.move(...ASIDE);
    await pointer.click(3);
    await recorder.waitLine(/^button 3 release$/, "the click after the unlock");
    assert.deepEqual(recorder.input().map((l) => l.replace(/^key \d+/, "key")),
      ["key down", "key up", "button 3 press", "button 3 release"]);
    t.diagnostic(`the button was held ${tookMs} ms until the unlock`);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// The page leaves full screen before it lets go of the lock, and sway puts
// the pointer back where the lock asked, counted from wherever the window
// is by then. The witness fills the output behind the app's window, so it
// lies wherever the pointer may come back outside the window.
test("nothing of the long press (its press, drags or release) reaches the window where the pointer comes back", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    recorder.clear();
    await pointer.down(1);
    try {
      for (const [x, y] of [[40, 40], [h.SCREEN.width - 40, h.SCREEN.height - 40]]) await pointer.move(x, y);
      await h.waitFor(() => hasWindowSize(app), { timeout: 20000, what: "the unlock by a long press" });
      // Drags after the unlock, while the button is still down.
      for (const [x, y] of [[60, 60], [h.SCREEN.width - 60, h.SCREEN.height - 60]]) await pointer.move(x, y);
    } finally {
      await pointer.up(1);
    }
    // A scroll over the witness once the button is up: sway takes input in
    // order, so whatever the press gave the witness came before it.
    await pointer.move(...ASIDE);
    await pointer.scroll();
    await recorder.waitLine(/^scroll$/, "a scroll over the witness after the release");
    const lines = recorder.lines();
    const beforeScroll = lines.slice(0, lines.indexOf("scroll"));
    assert.deepEqual(beforeScroll.filter((l) => /^button/.test(l)), [], `the long press reached the witness: ${lines}`);
    // Its drags, too: the only motion the witness had was the move to it.
    assert.ok(beforeScroll.filter((l) => l === "motion").length <= 1, `the long press's drags reached the witness: ${lines}`);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// What sway shows: its windows (where, whether full screen, focused or
// seen), its workspaces and its outputs.
function swayNow() {
  const ask = (type) => JSON.parse(swaymsg("-t", type));
  return JSON.stringify({
    windows: windows().map(({ pid, app_id, rect, fullscreen_mode, focused, visible }) =>
      ({ pid, app_id, rect, fullscreen_mode, focused, visible })),
    workspaces: ask("get_workspaces").map(({ name, output, focused, visible }) => ({ name, output, focused, visible })),
    outputs: ask("get_outputs").map(({ name, active, rect, scale, transform, current_mode }) =>
      ({ name, active, rect, scale, transform, current_mode })),
  }, null, 1);
}

// Sway has no touchscreen headless: keys over every code from a keyboard
// with a whole keymap, clicks, scrolls and moves from the tests' pointer.
test("a seeded cloth over every key code, with clicks, scrolls and moves, reaches nothing and changes nothing of sway's, and a long press unlocks", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await forEachSeed(t, async (seed) => {
      const before = swayNow();
      await enter(app);
      const locked = swayNow();
      recorder.clear();
      await wipe(pointer, seed, 1000);
      await sleep(300);  // what the last keys set off has happened by now
      assert.ok(isLocked(app), `the lock ended: the window is ${JSON.stringify(app.geometry())}`);
      assert.deepEqual(recorder.input(), [], "input reached the witness");
      assert.ok(!recorder.lines().includes("focus in"), "the witness was given the focus");
      assert.equal(swayNow(), locked, "sway's windows, workspaces or outputs changed while locked");
      await longPress(app);
      await h.waitFor(() => idleShown(app), { what: "the idle view" });
      assert.deepEqual(recorder.input(), [], "the long press reached the witness");
      await h.waitFor(() => swayNow() === before, { timeout: 5000, what: "sway as it was" }).catch(() =>
        assert.equal(swayNow(), before, "sway's windows, workspaces or outputs are not as they were"));
    });
    // Keys reach the witness again.
    await recorder.focus();
    recorder.clear();
    wtype("z");
    await recorder.waitLine(/^key \d+ up$/, "a key after the cloth");
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// A Wayland client cannot set the keyboard's Caps Lock back as the X11 lock
// does: what becomes of a Caps Lock pressed while locked is the compositor's
// (and its keyboard's) doing. Measured here, seen by the other client once it
// has the keyboard again. Sway keeps each keyboard's own lock state, and a
// virtual keyboard (wtype's) tells it its modifiers itself: the press reaches
// only the app's window and changes nothing the other client is told.
test("Caps Lock pressed while locked reaches only the app, and the other client finds the state it left", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await recorder.focus();
    const capsLine = () => recorder.lines().filter((l) => /^caps /.test(l)).at(-1);
    const before = await h.waitFor(capsLine, { what: "the witness told of Caps Lock" });
    await enter(app);
    recorder.clear();
    wtype("-k", "Caps_Lock");
    await sleep(500);
    assert.ok(isLocked(app), "still locked after Caps Lock");
    await longPress(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
    // (The long press's release goes to whatever lies under the pointer once
    // the window is back at its size.)
    assert.deepEqual(recorder.input().filter((l) => l.startsWith("key")), [], "Caps Lock did not reach the witness");
    recorder.clear();
    await recorder.focus();
    wtype("z");
    await recorder.waitLine(/^key \d+ up$/, "a key after the unlock");
    const after = capsLine() ?? before;
    t.diagnostic(`Caps Lock before the lock: ${before}; as the witness is told after the unlock: ${after}`);
    assert.equal(after, before);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// Killed outright, or stopped: a process that stops answering is ended by its
// watcher, which the compositor takes as the same.
for (const { how, signal } of [
  { how: "is killed", signal: "SIGKILL" },
  { how: "stops answering (SIGSTOP)", signal: "SIGSTOP" },
]) test(`a lock whose process ${how} gives every input back`, async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    const since = Date.now();
    app.child.kill(signal);
    await app.exited();
    assert.equal(app.child.signalCode, "SIGKILL");
    t.diagnostic(`ended ${Date.now() - since} ms after ${signal}`);
    recorder.clear();
    await recorder.focus();
    wtype("a");
    await pointer.move(...ASIDE);
    await pointer.click(1);
    await recorder.waitLine(/^button 1 release$/, "a click after the kill");
    assert.deepEqual(recorder.input().map((l) => l.replace(/^key \d+/, "key")),
      ["key down", "key up", "button 1 press", "button 1 release"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// What a stand-in for GNOME Settings first on the app's search path was started with.
function settingsStandIn(app) {
  const file = path.join(app.home.dir, "bin", "gnome-control-center");
  fs.writeFileSync(file, `#!/bin/sh\nprintf '%s' "gnome-control-center $*" > "${app.home.dir}/opened/$(date +%s%N)-$$"\n`,
    { mode: 0o755 });
}

for (const { desktop, opens } of [
  { desktop: "GNOME", opens: ["gnome-control-center applications"] },
  { desktop: "ubuntu:GNOME", opens: ["gnome-control-center applications"] },
  { desktop: "sway", opens: [] },
]) {
  test(`a refused inhibitor shows the permission view; Open Settings on ${desktop} opens ${opens.length ? "GNOME Settings" : "nothing"}`, async () => {
    const recorder = await startRecorder();
    const app = await startQuorvelin({ XDG_CURRENT_DESKTOP: desktop });
    try {
      settingsStandIn(app);
      swaymsg(`[pid=${app.child.pid}] shortcuts_inhibitor disable`);
      await clickIn(app, ENTER.x, ENTER.y);
      await h.waitFor(() => permissionShown(app), { what: "the permission view" }).catch((e) => {
        throw new Error(`${e.message}: the window is ${JSON.stringify(app.geometry())}, the screen in ${shot("no-permission-view")}`);
      });
      assert.ok(!geometry(app.child.pid).idleInhibited, "nothing held");

      await clickIn(app, SETTINGS_EDGE.x, SETTINGS_EDGE.y);
      if (opens.length) {
        await h.waitFor(() => app.home.opened().length > 0, { what: "the settings opened" });
      } else {
        await sleep(1500);
      }
      assert.deepEqual(app.home.opened(), opens);

      // Granted: the page tries again when its window gets the focus back.
      swaymsg(`[pid=${app.child.pid}] shortcuts_inhibitor enable`);
      await recorder.focus();
      swaymsg(`[pid=${app.child.pid}] focus`);
      await h.waitFor(() => isLocked(app), { what: "the lock when the window got the focus" });
      await longPress(app);
    } finally {
      await app.close();
      await recorder.stop();
    }
  });
}

for (const { what, take, giveBack } of [
  { what: "the compositor deactivates the shortcuts inhibitor", take: () => swaymsg("seat seat0 shortcuts_inhibitor deactivate") },
  { what: "another window is given the focus", take: (recorder) => swaymsg(`[pid=${recorder.child.pid}] focus`) },
  // Sway lets one window at a time fill the workspace: the app's window is
  // put back as it was, and the other one covers it until it leaves (and
  // until then the app's window, hidden, is sent no frames to draw its size
  // back with).
  {
    what: "another window goes full screen",
    take: (recorder) => swaymsg(`[pid=${recorder.child.pid}] fullscreen enable`),
    giveBack: (recorder) => swaymsg(`[pid=${recorder.child.pid}] fullscreen disable`),
  },
]) {
  test(`the lock ends cleanly when ${what}`, async (t) => {
    const recorder = await startRecorder();
    const app = await startQuorvelin();
    try {
      await enter(app);
      take(recorder);
      if (giveBack) {
        recorder.clear();
        wtype("a");
        await recorder.waitLine(/^key \d+ up$/, "a key to the window that took over");
        giveBack(recorder);
        await h.waitFor(() => !geometry(recorder.child.pid).fullscreen, { what: "the other window back at its size" });
      }
      // The page heard of it: it left full screen and is back at its idle view.
      await h.waitFor(() => idleShown(app), { what: "the idle view" }).catch((e) => {
        throw new Error(`${e.message}: the window is ${JSON.stringify(app.geometry())}, the screen in ${shot("no-idle-view")}`);
      });
      assert.ok(!geometry(app.child.pid).idleInhibited, "idling allowed again");
      recorder.clear();
      await recorder.focus();
      wtype("a");
      await recorder.waitLine(/^key \d+ up$/, "a key after the end");

      // The window is whole on the screen, sway's frame included, and a
      // later lock works.
      const g = windowOf(app.child.pid).rect;
      t.diagnostic(`the window's frame is ${JSON.stringify(g)}`);
      assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= h.SCREEN.width && g.y + g.height <= h.SCREEN.height,
        `the window on the screen: ${JSON.stringify(g)}`);
      await enter(app);
      await longPress(app);
    } finally {
      await app.close();
      await recorder.stop();
    }
  });
}

test("a sleep announced by logind while locked unlocks; the desktop's idle inhibitor is held only while locked", async () => {
  const inhibitor = spawn(WITNESS, ["inhibitor"], { env: { ...process.env, ...busEnv() }, stdio: ["pipe", "pipe", "pipe"] });
  let lines = "";
  inhibitor.stdout.on("data", (d) => (lines += d));
  const app = await startQuorvelin();
  try {
    await h.waitFor(() => lines.startsWith("ready\n"), { what: "the screen saver service" });
    await enter(app);
    const cookie = (await h.waitFor(() => /^inhibit (\d+)$/m.exec(lines), { what: "the inhibit call" }))[1];
    witness("sleep", "false");  // the wake-up announcement
    await sleep(300);
    assert.ok(isLocked(app));

    witness("sleep", "true");
    await h.waitFor(() => idleShown(app), { what: "the idle view after the sleep" });
    assert.ok(!geometry(app.child.pid).idleInhibited);
    await h.waitFor(() => lines.includes(`uninhibit ${cookie}\n`), { what: "the release of the inhibitor" });
    assert.deepEqual(lines.trim().split("\n"), ["ready", `inhibit ${cookie}`, `uninhibit ${cookie}`]);
  } finally {
    await app.close();
    inhibitor.kill("SIGTERM");
  }
});
