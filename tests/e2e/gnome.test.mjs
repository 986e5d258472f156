// The input lock under GNOME Shell (headless, on a private session and
// system bus), checked from outside as the mutter file does: input through
// the remote-desktop service, pictures through the screen cast. GNOME Shell
// asks the user before a window may take the shortcuts; here the answer is
// "Allow" (gnome_deny.test.mjs answers "Deny", with a shell of its own,
// since the shell keeps the answer for as long as it runs).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import {
  useMutter,
  remote,
  KEY,
  frame,
  startRecorder,
  startQuorvelin,
  clickAt,
  idleShown,
  lockedShown,
  pageBox,
  pageBackAt,
  leaveOverview,
  dialogShown,
  pointerComesBackTo,
  mutter,
  touchRun,
  touch,
  clothRun,
  longPress,
} from "./mutter_support.mjs";

useMutter({ shell: true });

const plain = (lines) => lines.map((l) => l.replace(/^key \d+/, "key"));

async function locked(what = "the lock over the whole screen") {
  await h.waitFor(() => lockedShown(frame()), { what });
}

// "Enter Quorvelin", and "Allow" if GNOME asks.
async function lockAllowing(app) {
  await clickAt(...app.enter.centre);
  const asked = await h.waitFor(() => {
    const picture = frame();
    return lockedShown(picture) ? "no" : dialogShown(picture) ? "yes" : null;
  }, { what: "the lock or GNOME's question" });
  if (asked === "yes") {
    await remote.keys(KEY.ENTER);
    await locked();
  }
  return asked === "yes";
}

test("allowed at GNOME's question, the lock holds keys, GNOME's shortcuts, clicks and moves until a long press", async (t) => {
  await leaveOverview();
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    // GTK draws the title bar and shadow itself under GNOME: the page keeps its size.
    const page = pageBox(frame(), app.enter);
    assert.deepEqual([page.width, page.height], [400, 460], "the page's size in its window");

    await clickAt(...app.enter.centre);
    await h.waitFor(() => dialogShown(frame()), { what: "GNOME's question" });
    await remote.keys(KEY.ENTER);  // "Allow", the default
    // The page asks again once its window has the focus back, and is granted.
    await locked();
    recorder.clear();

    await remote.keys(KEY.A);
    await remote.keys(KEY.LEFTMETA);  // the overview
    await remote.keys(KEY.LEFTALT, KEY.TAB);
    await remote.keys(KEY.LEFTMETA, KEY.W);
    await remote.move(...recorder.box.centre);
    for (const button of [1, 3]) await remote.click(button);
    await remote.scroll();
    await remote.click(1);  // short: nothing
    await sleep(1200);
    assert.ok(lockedShown(frame()), "still locked, no overview over it");

    await remote.down(1);
    try {
      await h.waitFor(() => idleShown(frame()), { timeout: 20000, what: "the unlock by a long press" });
      assert.deepEqual(recorder.input(), [], "nothing reached the other client while locked");
    } finally {
      await remote.up(1);
    }
    await pageBackAt(page);

    await recorder.focus();
    recorder.clear();
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key after the unlock");
    assert.deepEqual(plain(recorder.input()), ["key down", "key up"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// GNOME's own way out of an inhibitor, which its question names: Super+Escape.
test("a new run is granted from GNOME's permission store; GNOME's Super+Escape takes the shortcuts back and the lock ends cleanly", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    // The app is known by its desktop entry, and GNOME kept the answer in its
    // permission store: no question this time, and the lock is had at once.
    assert.equal(await lockAllowing(app), false, "GNOME asked again");
    await remote.keys(KEY.LEFTMETA, KEY.ESC);
    await h.waitFor(() => idleShown(frame()), { what: "the idle view back in its window" });
    await recorder.focus();
    recorder.clear();
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key after the lock ended");
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// GNOME Shell's own gestures on a touchscreen (three and four fingers: the
// overview, the workspaces; the edges) act on the shell's screen, which its
// overview would cover. Its swipe down from the top edge takes the window
// out of full screen whatever the window does: the lock puts it back.
const overviewActive = () => /true/.test(execFileSync("gdbus", ["call", "--session", "-d", "org.gnome.Shell",
  "-o", "/org/gnome/Shell", "-m", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive"],
{ env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: mutter.services }, encoding: "utf8" }));

test("touches on the screen, with any number of fingers and from any edge, end nothing and reach nothing", async (t) => {
  assert.equal(overviewActive(), false, "the overview is open before the touches");
  await touchRun(t, {
    lock: lockAllowing,
    unchanged: async () => (overviewActive() ? ["the overview opened"] : []),
  });
});

// A lock asked for by a touch of its button, the mouse left still over
// another window: mutter gives the pointer to the window that came to cover
// it only at its next move, so the lock holds the pointer late, and holds
// meanwhile (a window over the only monitor leaves the pointer nowhere else).
test("entered by a touch with the mouse left still on another window, the lock holds until the mouse moves and a long press unlocks", async () => {
  if (overviewActive()) await leaveOverview();
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await remote.move(...recorder.box.centre);
    // The seat's first touch can be lost while mutter adds the touchscreen
    // to it: a person taps again.
    let tapped = 0;
    await h.waitFor(async () => {
      if (lockedShown(frame())) return true;
      if (Date.now() - tapped > 3000) {
        await touch({ fingers: [app.enter.centre] });
        tapped = Date.now();
      }
      return false;
    }, { what: "the lock by a touch" });
    recorder.clear();
    await sleep(6000);  // past the 5 s in which a lock must have the pointer or cover the only monitor
    assert.ok(lockedShown(frame()), `the lock ended while the mouse was still: ${frame().save("still-mouse")}`);
    await remote.move(recorder.box.x + 10, recorder.box.y + 10);
    await remote.click(1);
    await sleep(1000);
    assert.deepEqual(recorder.input(), [], "the mouse reached the other window");
    assert.ok(!recorder.lines().includes("focus in"), "the other window was given the focus");
    await longPress();
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// A cloth over keys, touchpad and screen together. GNOME Shell keeps for
// itself, whatever a program asks, Super+Escape (its own way out of an
// inhibitor, the test above, which ends the lock as the user's escape) and a
// quick swipe of three or more fingers on the touchscreen (seen opening its
// overview in a cloth, where the slower swipes of the table above do
// nothing): the cloth leaves them out. The witness back where it was after the unlock shows the workspace
// unchanged too (another one would hide it).
const SUPER = [KEY.LEFTMETA, 126];
test("a seeded cloth over every key code, with clicks, scrolls, moves and touches, reaches nothing, opens no overview, and a long press unlocks", async (t) => {
  if (overviewActive()) await leaveOverview();  // as GNOME Shell starts, when this runs alone
  await clothRun(t, {
    lock: lockAllowing,
    state: async () => ({ overview: overviewActive() }),
    skip: (down, key) => key === KEY.ESC && down.some((k) => SUPER.includes(k)),
    fingers: 2,
  });
});

test("a locked process killed with SIGKILL gives the keyboard and the pointer back", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await lockAllowing(app);
    recorder.clear();
    app.child.kill("SIGKILL");
    await app.exited();
    await recorder.waitLine(/^focus in$/, "the focus handed to the other client");
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key after the app was killed");
    await pointerComesBackTo(recorder);
    assert.deepEqual(plain(recorder.input()), ["key down", "key up", "button 1 press", "button 1 release"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});
