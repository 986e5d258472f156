// A cloth over a locked keyboard on X11, as a cleaning run really goes: on a
// desktop-like keymap (two layouts with a toggle, pointer keys, the server's
// Terminate and grab-breaking keys, the AccessX toggles on), every key that
// the X server itself acts on is pressed while locked, and then a seeded
// random cloth goes over every key code with short clicks, scrolls and moves.
// Nothing may reach another client or the server, and the keyboard (its
// locked and latched state, its layout group, its controls, its keymap with
// every action) and the desktop must come out of the lock as they went in.
// A failing cloth names its seed; QUORVELIN_CLOTH_SEED=N replays it.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";

import {
  screen,
  useLockScreen,
  witness,
  grabs,
  LOCKED,
  startWitness,
  startRecorder,
  startQuorvelin,
  enter,
  longPress,
  key,
} from "./lock_support.mjs";

useLockScreen();

const ACCESSX_KEYS = 0x40;  // XkbAccessXKeysMask: Shift five times, Shift held
const MOUSE_KEYS = 0x10;
const STICKY_KEYS = 0x08;
const SLOW_KEYS = 0x02;
const BOUNCE_KEYS = 0x04;
const CLOTH_CHORDS = 1200;

const xdotool = (...args) => h.x(screen.display, "xdotool", args);

// The keymap of a desktop: set afresh before each case.
function desktopKeyboard() {
  h.x(screen.display, "setxkbmap", ["-layout", "us,de", "-option", "",
    "-option", "grp:alt_shift_toggle,keypad:pointerkeys,terminate:ctrl_alt_bksp,grab:break_actions"]);
  const off = STICKY_KEYS | SLOW_KEYS | BOUNCE_KEYS | MOUSE_KEYS;
  witness("controls", (off | ACCESSX_KEYS).toString(16), ACCESSX_KEYS.toString(16));
}

// All that the X server keeps of the keyboard: its state and controls (and
// the buttons down), every key's actions, and the keymap as xkbcomp reads it.
function keyboardNow() {
  return {
    state: witness("keyboard"),
    actions: witness("actions"),
    keymap: h.x(screen.display, "xkbcomp", ["-xkb", screen.display, "-"], { maxBuffer: 64 << 20 }),
  };
}

// What the window manager shows: the active window, the desktop, the stack.
function desktopNow() {
  return h.x(screen.display, "xprop", ["-root", "_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP", "_NET_CLIENT_LIST_STACKING"]);
}

// Fails with the first line that differs, rather than two whole keymaps.
function sameText(now, then, what) {
  if (now === then) return;
  const a = now.split("\n");
  const b = then.split("\n");
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  assert.fail(`${what} changed, first at line ${i + 1}: was "${b[i] ?? "(end)"}", is "${a[i] ?? "(end)"}"`);
}

function sameKeyboard(now, then) {
  sameText(now.state, then.state, "the keyboard's state");
  sameText(now.actions, then.actions, "the keys' actions");
  sameText(now.keymap, then.keymap, "the keymap");
}

// Every action the keymap holds while locked changes nothing outside the
// keyboard: none (00) or a modifier held with its key (01). The keys named
// first are looked at first.
function nothingActsOnTheServer(actions, first = []) {
  const lines = actions.split("\n").map((line) => line.split(" "));
  lines.sort((a, b) => Number(!first.includes(Number(a[0]))) - Number(!first.includes(Number(b[0]))));
  for (const [keycode, ...acts] of lines) {
    for (const act of acts) {
      assert.ok(["00", "01"].includes(act.slice(0, 2)), `key ${keycode} still acts on the server while locked: ${act}`);
    }
  }
}

// The X server answers and the lock still holds.
function stillLocked(app) {
  assert.equal(app.child.exitCode, null, "the app still runs");
  assert.equal(app.child.signalCode, null, "the app still runs");
  assert.equal(grabs(), LOCKED, "the X server still up and the lock still held");
}

// Locks, runs `wipe`, unlocks with the held press, and checks the whole
// machine against how it went in, and last the keymap as it was while
// locked (`keys` first). `start` sets the keyboard up as the user had it.
async function throughALock(wipe, start = () => {}, keys = []) {
  desktopKeyboard();
  start();
  const cover = startWitness("cover", "900", "500", "300", "200");
  await cover.waitLine(/^ready /, "a window of another client");
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await h.waitFor(() => /_NET_ACTIVE_WINDOW\(WINDOW\): window id # 0x/.test(desktopNow()), { what: "an active window" });
    const keyboard = keyboardNow();
    const desktop = desktopNow();
    await enter(app);
    const lockedActions = witness("actions");
    recorder.clear();
    await wipe();
    await sleep(300);  // what the last keys set off has happened by now
    stillLocked(app);
    assert.deepEqual(recorder.input(), [], "nothing reached the other client");
    await longPress();
    await h.waitFor(() => desktopNow() === desktop, { timeout: 10000, what: "the desktop as it was" }).catch(() =>
      sameText(desktopNow(), desktop, "the desktop"));
    sameKeyboard(keyboardNow(), keyboard);
    // Keys work again: one reaches the other client.
    await recorder.focus();
    recorder.clear();
    key("z");
    await recorder.waitLine(/^key \d+ up$/, "a key after the unlock");
    nothingActsOnTheServer(lockedActions, keys);
  } finally {
    // The others stop whatever the app's end says: a server gone with the
    // app would otherwise leave them waiting.
    try {
      await app.close();
    } finally {
      await recorder.stop();
      await cover.stop();
    }
  }
}

// Alt, then Shift: the layout toggle. (Through XTEST: xdotool sets the group
// around its own keys, which would undo the toggle.)
const altShift = () => witness("chord", "64", "50");

const holdKey = async (name, ms) => {
  xdotool("keydown", name);
  await sleep(ms);
  xdotool("keyup", name);
};

// The keys an X server acts on itself, one case each.
const AIMED = [
  { name: "Num Lock", wipe: () => key("Num_Lock") },
  { name: "Num Lock on before", start: () => key("Num_Lock"), wipe: () => key("Num_Lock") },
  {
    name: "Scroll Lock, where the keymap locks a modifier with it",
    start: () => h.x(screen.display, "xmodmap", ["-e", "add mod3 = Scroll_Lock"]),
    wipe: () => key("Scroll_Lock"),
  },
  { name: "the layout group toggled by Alt+Shift", wipe: altShift },
  { name: "the second layout before, toggled back", start: altShift, wipe: altShift },
  { name: "StickyKeys by Shift pressed five times", wipe: () => key("shift", "shift", "shift", "shift", "shift") },
  { name: "SlowKeys by Shift held 8 s", wipe: () => holdKey("shift", 9000) },
  {
    name: "MouseKeys by Shift+Num_Lock, then keypad presses and a keypad key held",
    wipe: async () => {
      key("shift+Num_Lock", "KP_Insert", "KP_5", "KP_Add", "KP_8", "KP_8");
      await holdKey("KP_5", 3500);  // longer than the held press that ends the lock
    },
  },
  {
    name: "MouseKeys on before the lock: keypad keys held",
    start: () => witness("controls", MOUSE_KEYS.toString(16), MOUSE_KEYS.toString(16)),
    wipe: async () => {
      key("KP_Insert");
      await holdKey("KP_5", 3500);
    },
  },
  { name: "Ctrl+Alt+Backspace (Terminate)", wipe: () => key("ctrl+alt+BackSpace") },
  // Xvfb has no consoles to switch to: the action itself must be gone.
  { name: "Ctrl+Alt+F1 (SwitchScreen)", wipe: () => key("ctrl+alt+F1", "ctrl+alt+F7"), keys: [67, 73] },
  { name: "Ctrl+Alt+KP_Divide (grab:break_actions' Ungrab)", wipe: () => key("ctrl+alt+KP_Divide") },
  { name: "Ctrl+Alt+KP_Multiply (grab:break_actions' ClsGrb)", wipe: () => key("ctrl+alt+KP_Multiply") },
];

for (const c of AIMED) {
  test(`pressed while locked, ${c.name}: nothing acts, and the keyboard comes out as it went in`, async () => {
    await throughALock(c.wipe, c.start, c.keys);
  });
}

test("a seeded cloth over every key code, with clicks, scrolls and moves", async (t) => {
  const given = process.env.QUORVELIN_CLOTH_SEED;
  const seeds = given ? [Number(given)] : [1, 2].map(() => Math.floor(Math.random() * 0xffffffff));
  for (const seed of seeds) {
    t.diagnostic(`cloth seed ${seed}`);
    try {
      // A keyboard with something locked and the second layout on.
      await throughALock(() => witness("cloth", String(seed), String(CLOTH_CHORDS)), () => {
        key("Num_Lock");
        altShift();
      });
    } catch (e) {
      e.message = `cloth seed ${seed} (QUORVELIN_CLOTH_SEED=${seed} replays it): ${e.message}`;
      throw e;
    }
  }
});

// ---- a lock that ends with its process --------------------------------------

// The watcher beside the app: its child named quorvelin-watch.
function watcherOf(app) {
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8").trim();
      const [, name, rest] = /^\d+ \((.*)\) (.*)$/.exec(stat);
      if (name === "quorvelin-watch" && Number(rest.split(" ")[1]) === app.child.pid) return Number(pid);
    } catch {
      // gone already
    }
  }
  throw new Error("the app has no watcher");
}

const keyboardIs = (then) => {
  const now = keyboardNow();
  return now.state === then.state && now.actions === then.actions && now.keymap === then.keymap;
};

test("a lock whose process is killed: its watcher puts the keyboard back", async () => {
  desktopKeyboard();
  const app = await startQuorvelin();
  try {
    const keyboard = keyboardNow();
    await enter(app);
    key("Num_Lock");
    altShift();
    app.child.kill("SIGKILL");
    await app.exited();
    await h.waitFor(() => keyboardIs(keyboard), { timeout: 10000, what: "the keyboard put back" })
      .catch(() => sameKeyboard(keyboardNow(), keyboard));
  } finally {
    await app.close();
  }
});

test("a lock whose process is killed with its watcher stopped: the next start puts the keyboard back", async () => {
  desktopKeyboard();
  // One runtime directory for both runs, where the copy is kept.
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), "quorvelin-runtime-"));
  const env = { XDG_RUNTIME_DIR: runtime };
  const app = await startQuorvelin(env);
  let watcher = null;
  let again = null;
  try {
    const keyboard = keyboardNow();
    await enter(app);
    const locked = keyboardNow();
    key("Num_Lock");
    altShift();
    watcher = watcherOf(app);
    process.kill(watcher, "SIGSTOP");
    app.child.kill("SIGKILL");
    await app.exited();
    await sleep(500);
    sameText(keyboardNow().actions, locked.actions, "the keymap left by the killed lock");  // nothing else put it back
    again = await startQuorvelin(env);
    await h.waitFor(() => keyboardIs(keyboard), { timeout: 10000, what: "the keyboard put back" })
      .catch(() => sameKeyboard(keyboardNow(), keyboard));
    assert.deepEqual(fs.readdirSync(path.join(runtime, "quorvelin")).filter((f) => f.startsWith("x11-keyboard")), [],
      "no copy left");
  } finally {
    if (watcher) process.kill(watcher, "SIGKILL");
    await app.close();
    await again?.close();
    fs.rmSync(runtime, { recursive: true, force: true });
  }
});
