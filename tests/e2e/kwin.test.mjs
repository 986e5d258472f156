// The input lock under KDE's compositor (a headless KWin), checked from
// outside: another Wayland client records the keys and pointer events that
// reach it, input comes through KWin's fake-input protocol, and what the
// screen shows through its screenshots.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import {
  remote,
  KEY,
  frame,
  startRecorder,
  startQuorvelin,
  clickAt,
  idleShown,
  lockedShown,
  cleaningRun,
  plainKeys,
  touchRun,
  clothRun,
} from "./mutter_support.mjs";
import { useKwin, kwinOf } from "./kwin_support.mjs";

useKwin();

test("a whole cleaning run: nothing reaches the other client until a long press unlocks", async (t) => {
  await cleaningRun(t, {
    // KWin's window switching acts when nothing holds it: Alt+Tab from the
    // app (focused by a click on its page) gives the witness the focus.
    async control(app, recorder) {
      await clickAt(app.enter.x - 40, app.enter.y - 40);
      await h.waitFor(() => recorder.lines().at(-1) === "focus out", { what: "the app focused" });
      await remote.keys(KEY.LEFTALT, KEY.TAB);
      await recorder.waitLine(/^focus in$/, "the witness focused by Alt+Tab");
    },
    // KWin's window switching, its overview, its window menu, its launcher.
    shortcuts: [[KEY.LEFTALT, KEY.TAB], [KEY.LEFTMETA, KEY.W], [KEY.LEFTALT, KEY.F3], [KEY.LEFTMETA]],
  });
});

// KWin cancels a touch of three or more fingers for the window (it takes it
// for a gesture of its own); its touchscreen gestures switch desktops and
// open its overview.
test("touches on the screen, with any number of fingers and from any edge, end nothing and reach nothing", async (t) => {
  const desktop = await kwinOf().ask("workspace.currentDesktop");
  await touchRun(t, {
    async lock(app) {
      await clickAt(...app.enter.centre);
      await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" });
    },
    async unchanged() {
      const now = await kwinOf().ask("workspace.currentDesktop");
      return now === desktop ? [] : [`the desktop is ${now}, not ${desktop}`];
    },
  });
});

// A cloth over keys, touchpad and screen together: KWin's desktop, its
// windows (which of them, on which desktop, minimised or kept above) and its
// outputs stay as they were, while locked and after.
test("a seeded cloth over every key code, with clicks, scrolls, moves and touches, reaches nothing, changes nothing of KWin's, and a long press unlocks", async (t) => {
  await clothRun(t, {
    async lock(app) {
      await clickAt(...app.enter.centre);
      await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" });
    },
    state: async () => ({
      kwin: await kwinOf().ask("[workspace.currentDesktop, workspace.clientList().map((c) => " +
        "[String(c.resourceClass), c.desktop, c.minimized, c.keepAbove, c.fullScreen]).sort()]"),
      outputs: kwinOf().outputs(),
    }),
  });
});

test("a locked process killed with SIGKILL gives the keyboard and the pointer back", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" });
    recorder.clear();
    app.child.kill("SIGKILL");
    await app.exited();
    await recorder.waitLine(/^focus in$/, "the focus handed to the other client");
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key after the app was killed");
    await remote.move(...recorder.box.centre);
    await remote.click(1);
    await recorder.waitLine(/^button 1 release$/, "a click after the app was killed");
    assert.deepEqual(plainKeys(recorder.input()), ["key down", "key up", "button 1 press", "button 1 release"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// KWin has no key of its own that takes the shortcuts back from a window
// (Meta+Esc, GNOME's, does nothing here): its way is to give another window
// the focus, as it does with a new window. The lock then ends as a whole.
test("a new window that KWin gives the focus while locked ends the lock cleanly", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  let newcomer;
  try {
    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" });
    await remote.keys(KEY.LEFTMETA, KEY.ESC);
    await sleep(1000);
    assert.ok(lockedShown(frame()), "Meta+Esc ended the lock");
    newcomer = await startRecorder();
    await newcomer.waitLine(/^focus in$/, "the new window focused");
    await h.waitFor(() => idleShown(frame()), { what: "the idle view back in its window" });
    newcomer.clear();
    await remote.keys(KEY.Z);
    await newcomer.waitLine(/^key \d+ up$/, "a key after the lock ended");
    await remote.move(...newcomer.box.centre);
    await remote.click(1);
    await newcomer.waitLine(/^button 1 release$/, "a click after the lock ended");
  } finally {
    await app.close();
    await newcomer?.stop();
    await recorder.stop();
  }
});
