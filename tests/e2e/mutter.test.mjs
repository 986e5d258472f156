// The input lock under GNOME's compositor (a headless mutter), checked from
// outside: another Wayland client records the keys and pointer events that
// reach it, input comes through mutter's remote-desktop service, and what
// the screen shows through its screen cast.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import {
  useMutter,
  remote,
  KEY,
  frame,
  startRecorder,
  startQuorvelin,
  clickAt,
  lockedShown,
  cleaningRun,
  plainKeys,
  pointerComesBackTo,
} from "./mutter_support.mjs";

useMutter();

test("a whole cleaning run: nothing reaches the other client until a long press unlocks", async (t) => {
  // GNOME's shortcuts among the keys: its overview, its window switching.
  await cleaningRun(t, { shortcuts: [[KEY.LEFTMETA, KEY.W], [KEY.LEFTALT, KEY.TAB]] });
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
    assert.deepEqual(plainKeys(recorder.input()), ["key down", "key up"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

test("after a locked process is killed, mutter's pointer reaches the other client again", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await clickAt(...app.enter.centre);
    await h.waitFor(() => lockedShown(frame()), { what: "the lock over the whole screen" });
    app.child.kill("SIGKILL");
    await app.exited();
    recorder.clear();
    await pointerComesBackTo(recorder);
    assert.deepEqual(plainKeys(recorder.input()), ["button 1 press", "button 1 release"]);
  } finally {
    await app.close();
    await recorder.stop();
  }
});
