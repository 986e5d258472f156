// The input lock under GNOME's compositor (a headless mutter), checked from
// outside: another Wayland client records the keys and pointer events that
// reach it, input comes through mutter's remote-desktop service, and what
// the screen shows through its screen cast.
import { test } from "node:test";
import assert from "node:assert/strict";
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
} from "./mutter_support.mjs";

useMutter();

const plain = (lines) => lines.map((l) => l.replace(/^key \d+/, "key"));

test("a whole cleaning run: nothing reaches the other client until a long press unlocks", async (t) => {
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
    assert.deepEqual(plain(recorder.input()), ["key down", "key up", "button 1 press", "button 1 release"]);

    // GTK draws the window's title bar and shadow itself here (mutter offers
    // it no decorations): the page keeps its own size inside them.
    const page = pageBox(frame(), app.enter);
    assert.deepEqual([page.width, page.height], [400, 460], "the page's size in its window");

    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" }).catch((e) => {
      throw new Error(`${e.message}: ${frame().save("not-locked")}`);
    });
    frame().save("locked");
    recorder.clear();

    // Keys (the compositor's window switching among them), clicks, scrolls
    // and moves aimed at the other window.
    await remote.keys(KEY.A);
    await remote.keys(KEY.B);
    await remote.keys(KEY.ENTER);
    await remote.keys(KEY.ESC);
    await remote.keys(KEY.LEFTMETA, KEY.W);
    await remote.keys(KEY.LEFTALT, KEY.TAB);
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
    assert.deepEqual(plain(recorder.input()),
      ["button 1 press", "button 1 release", "key down", "key up", "button 3 press", "button 3 release"]);
    t.diagnostic(`the button was held ${tookMs} ms until the unlock`);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// A process that stops answering while locked is ended by its watcher, and
// mutter gives the keyboard back with it: it hands the focus to the other
// client, whose keys then reach it.
test("a lock whose process stops answering (SIGSTOP) is ended, and the keyboard comes back", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" }).catch((e) => {
      throw new Error(`${e.message}: ${frame().save("not-locked")}`);
    });
    recorder.clear();
    const since = Date.now();
    app.child.kill("SIGSTOP");
    await app.exited();
    assert.equal(app.child.signalCode, "SIGKILL");
    t.diagnostic(`ended ${Date.now() - since} ms after SIGSTOP`);
    await recorder.waitLine(/^focus in$/, "the focus handed to the other client");
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key after the app was ended");
    assert.deepEqual(plain(recorder.input()), ["key down", "key up"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// Seen here: once a client that held a pointer lock is killed, the headless
// mutter's remote-desktop pointer reaches no client at all (2 runs of 3; not
// even its moves), while keys do. Whether a real pointer does the same is not
// known yet; the sway file shows the pointer back after a kill there.
test("after a locked process is killed, mutter's pointer reaches the other client again", {
  todo: "the headless mutter's remote pointer reaches no client after a client holding a pointer lock is killed",
}, async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" });
    app.child.kill("SIGKILL");
    await app.exited();
    recorder.clear();
    await remote.move(...recorder.box.centre);
    await remote.click(1);
    await recorder.waitLine(/^button 1 release$/, "a click after the app was killed");
  } finally {
    await app.close();
    await recorder.stop();
  }
});
