// The input lock under sway when the screen changes: an output's size
// changed while locked, and two outputs side by side, the window on the
// second one locked there and let go there. (An output taken away while
// locked is not tried: this sway accepts "output ... disable" for a headless
// output and leaves it on, and has no "unplug".)
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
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

    // Keys, clicks and moves aimed at the other client on the first output.
    recorder.clear();
    const r = geometry(recorder.child.pid);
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
