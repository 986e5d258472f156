// The input lock under sway when the screen changes: an output's size
// changed while locked, two outputs side by side, the window on the second
// one locked there and let go there, and an output at scale 2. (An output taken away while
// locked is not tried: this sway accepts "output ... disable" for a headless
// output and leaves it on, and has no "unplug".)
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import { ENTER } from "./lock_support.mjs";
import {
  WAYLAND_WITNESS,
  sway,
  useSway,
  swaymsg,
  wtype,
  commandedPointer,
  startRecorder,
  startQuorvelin,
  enter,
  longPress,
  isLocked,
  hasWindowSize,
  idleShown,
  geometry,
  shot,
  pictureScale,
} from "./wayland_support.mjs";

useSway();

const SECOND = { x: h.SCREEN.width, y: 0, width: h.SCREEN.width, height: h.SCREEN.height };
const outputs = () => JSON.parse(swaymsg("-t", "get_outputs")).filter((o) => o.active).map((o) => o.name);

test("the output's size changed while locked: the window follows it, and comes back whole inside it after the long press", async (t) => {
  const app = await startQuorvelin();
  const size = { width: 1280, height: 800 };
  try {
    const output = () => JSON.parse(swaymsg("-t", "get_outputs")).find((o) => o.name === "HEADLESS-1").rect;
    await enter(app);
    swaymsg("output", "HEADLESS-1", "resolution", `${size.width}x${size.height}`);
    t.after(() => swaymsg("output", "HEADLESS-1", "resolution", `${h.SCREEN.width}x${h.SCREEN.height}`));
    await h.waitFor(() => output().width === size.width, { what: "the output's new size" });
    await h.waitFor(() => {
      const now = app.geometry();
      return now.fullscreen && now.width === size.width && now.height === size.height;
    }, { what: "the locked window at the output's new size" });

    await longPress(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
    const g = app.geometry(), o = output();
    t.diagnostic(`after the unlock the window is ${JSON.stringify(g)} on an output of ${JSON.stringify(o)}`);
    assert.ok(g.x >= o.x && g.y >= o.y && g.x + g.width <= o.x + o.width && g.y + g.height <= o.y + o.height,
      `the window inside the output: ${JSON.stringify(g)} in ${JSON.stringify(o)}`);
  } finally {
    await app.close();
  }
});

// The device pixels of a part of a screenshot, as 0xRRGGBB numbers by row.
function pixels(file, { x, y, width, height }) {
  const raw = execFileSync("convert", [file, "-crop", `${width}x${height}+${x}+${y}`, "-depth", "8", "rgb:-"],
    { maxBuffer: 64 << 20 });
  return (px, py) => raw.readUIntBE(3 * (py * width + px), 3);
}

test("at scale 2 the page is drawn at twice its 400 x 460 in pixels, and a long press on the locked window unlocks", async (t) => {
  swaymsg("output", "HEADLESS-1", "resolution", `${2 * h.SCREEN.width}x${2 * h.SCREEN.height}`, "scale", "2");
  t.after(() => swaymsg("output", "HEADLESS-1", "resolution", `${h.SCREEN.width}x${h.SCREEN.height}`, "scale", "1"));
  await h.waitFor(() => pictureScale() === 2, { what: "the output at scale 2" });
  const app = await startQuorvelin();
  try {
    const g = app.geometry();
    assert.equal(g.width, 400, "the window's width in logical pixels");
    // The page's area, in the screenshot's device pixels: from the foot of
    // the menu bar (light) to the foot of the window.
    const file = shot("scale-2");
    const at = pixels(file, { x: 2 * g.x, y: 2 * g.y, width: 2 * g.width, height: 2 * g.height });
    const light = (c) => (c >> 16) > 0xc0 && ((c >> 8) & 255) > 0xc0 && (c & 255) > 0xc0;
    let top = 0;
    while (top < 2 * g.height && light(at(4, top))) top++;
    assert.deepEqual([2 * g.width, 2 * g.height - top], [800, 920], "the page's 400 x 460, twice over in pixels");

    // Drawn at twice the pixels, not drawn once and doubled: a page drawn at
    // scale 1 and doubled by the compositor has every 2 x 2 block of pixels
    // of one colour (seen with the app on the compositor's X server).
    let mixed = 0;
    for (let y = top; y + 1 < 2 * g.height; y += 2)
      for (let x = 0; x + 1 < 2 * g.width; x += 2) {
        const c = at(x, y);
        if (at(x + 1, y) !== c || at(x, y + 1) !== c || at(x + 1, y + 1) !== c) mixed++;
      }
    t.diagnostic(`${mixed} blocks of 2 x 2 pixels of the page are not of one colour`);
    assert.ok(mixed > 0, "the page drawn at scale 2");

    await enter(app);
    await longPress(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
  } finally {
    await app.close();
  }
});

// Last: this sway cannot take away an output once made.
// The pointer is held once the locked window has been drawn over its whole
// output, a moment after the lock is taken (longer on a busy machine); until
// then a move over the other client reaches it, which changes nothing else
// here (the focus does not follow the pointer). Waits for a move over the
// other client that does not reach it, putting the pointer back over the
// locked window after each one that does.
async function pointerHeld(pointer, overLocked, overOther, recorder) {
  await h.waitFor(async () => {
    recorder.clear();
    await pointer.move(...overOther);
    await sleep(200);
    const reached = recorder.lines().some((l) => l === "pointer in" || l === "motion");
    if (reached) await pointer.move(...overLocked);
    return !reached;
  }, { what: "the pointer held over the locked window" });
}

test("on the second of two outputs the lock fills that output, nothing reaches the first, and a long press ends it", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  let wide;
  try {
    // A second output to the right of the first (the first placed first, or
    // sway puts it after the second); a pointer whose moves span both.
    swaymsg("output", "HEADLESS-1", "position", "0", "0");
    swaymsg("create_output");
    const second = await h.waitFor(() => outputs().find((name) => name !== "HEADLESS-1"), { what: "the second output" });
    swaymsg("output", second, "resolution", `${SECOND.width}x${SECOND.height}`, "position", `${SECOND.x}`, "0");
    wide = await commandedPointer(
      spawn(WAYLAND_WITNESS, ["pointer", String(2 * h.SCREEN.width), String(h.SCREEN.height)], {
        env: sway.clientEnv(),
        stdio: ["pipe", "pipe", "pipe"],
      }),
      "the pointer over both outputs",
    );
    const aside = [SECOND.x + SECOND.width - 1, SECOND.height - 1];

    swaymsg(`[pid=${app.child.pid}]`, "move", "container", "to", "output", second);
    swaymsg(`[pid=${app.child.pid}]`, "focus");
    await h.waitFor(() => app.geometry().x >= SECOND.x && idleShown(app), { what: "the idle window on the second output" });

    let g = app.geometry();
    await wide.move(g.x + ENTER.x, g.y + ENTER.y);
    await sleep(150);
    await wide.click(1);
    await wide.move(...aside);
    await h.waitFor(() => isLocked(app), { what: "the lock" });
    g = app.geometry();
    assert.deepEqual([g.x, g.y], [SECOND.x, SECOND.y], "full screen on the second output");
    const r = geometry(recorder.child.pid);
    await pointerHeld(wide, aside, [r.x + 5, r.y + 5], recorder);

    // Keys, clicks and moves aimed at the other client on the first output.
    recorder.clear();
    await wide.move(r.x + r.width / 2, r.y + r.height / 2);
    await wide.click(1);
    wtype("a");
    wtype("-M", "logo", "w", "-m", "logo");
    await sleep(500);
    assert.deepEqual(recorder.input(), [], "nothing reached the other client");

    // The long press on the window where it is.
    await wide.move(g.x + g.width / 2, g.y + g.height / 2);
    await wide.down(1);
    try {
      await h.waitFor(() => hasWindowSize(app), { timeout: 20000, what: "the unlock by a long press" });
    } finally {
      await wide.up(1);
    }
    await h.waitFor(() => idleShown(app), { what: "the idle view" });
    assert.deepEqual(recorder.input().filter((l) => l !== "button 1 release"), [],
      "nothing reached the other client while locked");
    assert.ok(app.geometry().x >= SECOND.x, `back on the second output: ${JSON.stringify(app.geometry())}`);
  } finally {
    await wide?.stop();
    await app.close();
    await recorder.stop();
  }
});
