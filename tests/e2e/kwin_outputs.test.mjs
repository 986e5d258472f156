// The input lock under KDE's compositor (a headless KWin) on two outputs side
// by side, and on one output at scale 2. Checked from outside as in
// kwin.test.mjs: another client records what reaches it, pictures are taken
// of one output at a time, and KWin tells where its windows and its pointer
// are.
import { describe, test } from "node:test";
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
  fillsScreen,
  witnessBox,
  pageBox,
  pageBackAt,
  plainKeys,
} from "./mutter_support.mjs";
import { useKwin, kwinOf } from "./kwin_support.mjs";

const inside = (p, o) => p.x >= o.x && p.y >= o.y && p.x < o.x + o.width && p.y < o.y + o.height;

// The app's window as KWin has it: its frame, whether full screen, and the
// output its middle is on.
async function windowOf(app) {
  const [w] = await kwinOf().ask(`workspace.clientList().filter((w) => w.pid === ${app.child.pid}).map((w) => ({
    x: w.frameGeometry.x, y: w.frameGeometry.y, width: w.frameGeometry.width, height: w.frameGeometry.height,
    fullScreen: w.fullScreen }))`);
  const middle = { x: w.x + w.width / 2, y: w.y + w.height / 2 };
  return { ...w, output: Object.values(kwinOf().outputs()).find((o) => inside(middle, o))?.name ?? null };
}
// Waits until KWin has the app's window at `place` again (its frame as it was
// before the lock).
async function windowBackAt(app, place) {
  let seen = null;
  await h.waitFor(async () => {
    seen = await windowOf(app);
    return JSON.stringify(seen) === JSON.stringify(place);
  }, { what: "the window back where it was" }).catch((e) => {
    throw new Error(`${e.message}: it is ${JSON.stringify(seen)}, not ${JSON.stringify(place)}`);
  });
}
const pointer = () => kwinOf().ask("({ x: workspace.cursorPos.x, y: workspace.cursorPos.y })");

// The witness moved to x, y of the desktop (KWin puts it in the first
// output's corner, where the app's window would come to cover it).
async function moveWitness(recorder, x, y) {
  await kwinOf().ask(`workspace.clientList().filter((w) => w.pid === ${recorder.child.pid}).map((w) => {
    w.frameGeometry = { x: ${x}, y: ${y}, width: w.frameGeometry.width, height: w.frameGeometry.height };
    return w.frameGeometry.x; })`);
  recorder.box = await h.waitFor(() => {
    const box = witnessBox(frame());
    return box && box.x > 0 && box;
  }, { what: "the witness in its new place" });
}

// The witness on the first output, the app on the second (KWin puts a new
// window on the output the pointer is on), the app's page measured in its
// window. (KWin here leaves what a window drew on the second output where
// the window has left it: the page is looked for in the window alone.)
async function onTwoOutputs() {
  const kwin = kwinOf();
  const outputs = kwin.outputs();
  const names = Object.keys(outputs).sort();
  assert.equal(names.length, 2, `two outputs: ${names}`);
  const [first, second] = names.map((n) => outputs[n]);
  remote.view(first);
  await remote.move(first.width / 2, first.height / 2);
  const recorder = await startRecorder();
  let app, page, place;
  try {
    await moveWitness(recorder, first.x + first.width / 2, first.y + first.height / 2);
    remote.view(second);
    await remote.move(second.width / 2, second.height / 2);
    app = await startQuorvelin();
    place = await windowOf(app);
    assert.equal(place.output, second.name, "the app's window on the second output");
    remote.view(second, place);
    page = pageBox(frame(), idleShown(frame()));
    assert.deepEqual([page.width, page.height], [400, 460], "the page's size in its window");
  } catch (e) {
    await app?.close();
    await recorder.stop();
    throw e;
  }
  return { first, second, recorder, app, page, place };
}

// Locked by a click on the page's button; the lock's picture fills the
// second output, and the first still shows the witness.
async function lockOnSecond({ first, second, app }) {
  remote.view(second);
  await clickAt(...app.enter.centre);
  await h.waitFor(() => lockedShown(frame()), { what: "the lock over the second output" }).catch((e) => {
    throw new Error(`${e.message}: ${frame().save("not-locked")}`);
  });
  remote.view(first);
  const picture = frame();
  assert.ok(witnessBox(picture) && !fillsScreen(picture), "the first output still shows the witness");
  const w = await windowOf(app);
  assert.deepEqual(w, { x: second.x, y: second.y, width: second.width, height: second.height, fullScreen: true,
    output: second.name }, "the locked window is the second output's, full screen");
}

describe("two outputs", () => {
  useKwin({ outputs: 2 });

  test("locked on the second output: the lock fills it, the pointer stays there, nothing reaches the first, and a long press ends it", async (t) => {
    const { first, second, recorder, app, page, place } = await onTwoOutputs();
    try {
      // The witness does see input when nothing holds it.
      remote.view(first);
      await recorder.focus();
      recorder.clear();
      await remote.keys(KEY.A);
      await remote.click(1);
      await h.waitFor(() => recorder.input().length >= 4, { what: "the witness's own input" });
      assert.deepEqual(plainKeys(recorder.input()), ["key down", "key up", "button 1 press", "button 1 release"]);

      await lockOnSecond({ first, second, app });
      // The pointer is held once the locked window has been drawn over the
      // output and KWin has granted the hold; until then a move still moves
      // it. A mouse's move by a pixel that leaves it where it was tells.
      let probes = 0;
      const pinned = await h.waitFor(async () => {
        const before = await pointer();
        await remote.nudge(-1, -1);
        probes++;
        const after = await pointer();
        return after.x === before.x && after.y === before.y && after;
      }, { what: "the pointer held where it is" });
      assert.ok(inside(pinned, second), `the pointer held on the second output: ${JSON.stringify(pinned)}`);
      t.diagnostic(`the pointer was held at ${JSON.stringify(pinned)}, found with ${probes} one-pixel moves`);
      recorder.clear();

      // Keys, KWin's shortcuts, clicks, a scroll aimed at the witness on the
      // first output, and moves of both kinds over to it.
      remote.view(first);
      const target = { x: first.x + recorder.box.centre[0], y: first.y + recorder.box.centre[1] };
      for (const keys of [[KEY.A], [KEY.B], [KEY.ENTER], [KEY.ESC], [KEY.LEFTALT, KEY.TAB], [KEY.LEFTMETA, KEY.W]])
        await remote.keys(...keys);
      await remote.move(...recorder.box.centre);
      for (const button of [1, 3, 2]) await remote.click(button);
      await remote.scroll();
      await remote.nudge(target.x - pinned.x, target.y - pinned.y);
      await remote.click(1);
      assert.deepEqual(await pointer(), pinned, "the pointer left where the lock pinned it");
      await sleep(1200);  // longer than the hold, so a delivered press would be under way
      remote.view(second);
      assert.ok(lockedShown(frame()), "still locked after the clicks");

      // Held where the pointer is, with no move of the tests' own: on the
      // locked window.
      const held = Date.now();
      await remote.down(1);
      try {
        await h.waitFor(async () => !(await windowOf(app)).fullScreen, { timeout: 20000,
          what: "the unlock by a long press" });
        remote.view(second, place);
        await h.waitFor(() => idleShown(frame()), { what: "the idle view in the window" });
        assert.deepEqual(recorder.input(), [], "nothing reached the witness while locked");
        assert.ok(!recorder.lines().includes("focus in"), "the witness was given the focus while locked");
      } finally {
        await remote.up(1);
      }
      const tookMs = Date.now() - held;
      recorder.clear();

      // Back at its size, where it was on its own output.
      await windowBackAt(app, place);
      await pageBackAt(page);

      // Input reaches the witness again, the mouse's own moves too (from the
      // second output's corner, clear of the app's window).
      remote.view(first);
      await recorder.focus();
      await remote.keys(KEY.Z);
      await recorder.waitLine(/^key \d+ up$/, "the key after the unlock");
      remote.view(second);
      await remote.move(...remote.aside);
      const from = await pointer();
      assert.ok(inside(from, second), `the pointer back on the second output: ${JSON.stringify(from)}`);
      await remote.nudge(target.x - from.x, target.y - from.y);
      await h.waitFor(async () => inside(await pointer(), first), { what: "the pointer moved onto the first output" });
      await remote.click(3);
      await recorder.waitLine(/^button 3 release$/, "the click after the unlock");
      assert.deepEqual(plainKeys(recorder.input()),
        ["button 1 press", "button 1 release", "key down", "key up", "button 3 press", "button 3 release"]);
      t.diagnostic(`the button was held ${tookMs} ms until the unlock`);
    } finally {
      await app.close();
      await recorder.stop();
    }
  });

  // Last: the second output does not come back.
  test("the output of the locked window turned off: the lock never holds input with no window to press", async (t) => {
    const { first, second, recorder, app, page, place } = await onTwoOutputs();
    try {
      await lockOnSecond({ first, second, app });
      kwinOf().changeOutput(second.name, "disable");
      await h.waitFor(() => !(second.name in kwinOf().outputs()), { what: "the second output gone" });
      // KWin takes the window to the first output. The app's hold on the
      // pointer went with the output, and the app may end the lock for it
      // at any moment: what the test waits for is a state that stands,
      // locked over the whole first output or back in its window.
      await h.waitFor(async () => (await windowOf(app)).output === first.name,
        { what: "the app's window on the first output" });
      const settled = async () => {
        const w = await windowOf(app);
        if (!w.fullScreen) return w;
        const picture = frame();
        return lockedShown(picture) && w.width === first.width && w.height === first.height && w;
      };
      let w = await h.waitFor(settled, { what: "the app locked on the first output or back in its window" });
      t.diagnostic(`with its output gone the app is ${w.fullScreen ? "locked" : "unlocked"}: ${JSON.stringify(w)}`);
      if (w.fullScreen) {
        // Still locked: a long press where the pointer is (on the locked
        // window, which covers the output) ends the lock, if the app has not
        // ended it meanwhile.
        await remote.move(...remote.aside);
        await remote.down(1);
        try {
          w = await h.waitFor(async () => {
            const now = await settled();
            return now && !now.fullScreen && now;
          }, { timeout: 20000, what: "the unlock by a long press" });
        } finally {
          await remote.up(1);
        }
      }
      // The page back at its size in its window, as it was on the second
      // output.
      w = await h.waitFor(async () => {
        const now = await windowOf(app);
        return !now.fullScreen && now.width === place.width && now.height === place.height && now;
      }, { what: "the window back at its size" });
      remote.view(first, w);
      await pageBackAt(page);
      // Either way input reaches the witness now.
      recorder.clear();
      remote.view(first);
      await remote.move(...remote.aside);
      await h.waitFor(() => witnessBox(frame()), { what: "the witness on the screen" });
      recorder.box = witnessBox(frame());
      await recorder.focus();
      await remote.keys(KEY.Z);
      await recorder.waitLine(/^key \d+ up$/, "a key once the output is gone");
      assert.deepEqual(plainKeys(recorder.input()), ["button 1 press", "button 1 release", "key down", "key up"]);
    } finally {
      await app.close();
      await recorder.stop();
    }
  });
});

describe("one output at scale 2", () => {
  useKwin({ width: 2 * h.SCREEN.width, height: 2 * h.SCREEN.height });

  test("at scale 2 the page is drawn at 400 x 460 in twice the pixels, and the long press ends the lock", async (t) => {
    const kwin = kwinOf();
    const [name] = Object.keys(kwin.outputs());
    kwin.changeOutput(name, "scale", "2");
    const output = await h.waitFor(() => kwin.outputs()[name].scale === 2 && kwin.outputs()[name],
      { what: "the output at scale 2" });
    assert.deepEqual([output.width, output.height], [h.SCREEN.width, h.SCREEN.height], "the output's size at scale 2");
    remote.view(output);
    const app = await startQuorvelin();
    try {
      // The page in its window: 400 x 460 of the desktop's units, drawn in
      // the output's own pixels, two for each.
      const place = await windowOf(app);
      remote.view(output, place);
      const page = pageBox(frame(), idleShown(frame()));
      assert.deepEqual([page.width, page.height], [800, 920], "the page's size in the output's pixels");
      assert.equal(place.width, 400, "the window's width on the desktop");

      remote.view(output);
      await clickAt(...app.enter.centre);
      await h.waitFor(() => lockedShown(frame()), { what: "the lock over the output" }).catch((e) => {
        throw new Error(`${e.message}: ${frame().save("not-locked-scale-2")}`);
      });
      assert.deepEqual(await windowOf(app), { x: output.x, y: output.y, width: output.width, height: output.height,
        fullScreen: true, output: name }, "the locked window is the output's, full screen");

      const held = Date.now();
      await remote.down(1);
      try {
        await h.waitFor(async () => !(await windowOf(app)).fullScreen, { timeout: 20000,
          what: "the unlock by a long press" });
      } finally {
        await remote.up(1);
      }
      t.diagnostic(`the button was held ${Date.now() - held} ms until the unlock`);
      await windowBackAt(app, place);
      remote.view(output, place);
      await pageBackAt(page);
    } finally {
      await app.close();
    }
  });
});
