// A hundred locks and unlocks in one run hold what the first ones did: the
// window comes back where it was, the app's open files stay as they were, and
// its memory does not creep up.
// Each unlock comes from a sleep announcement, which takes the page through
// the same leaving of full screen as a long press, in a fraction of the time.
// One logind stand-in owns its name for the whole run, as logind does: a new
// owner for each announcement could send it before the app has heard who
// owns the name now.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import * as h from "./harness.mjs";
import {
  FREE,
  backToItsSize,
  enter,
  grabs,
  idleShown,
  screen,
  startQuorvelin,
  startWitness,
  useLockScreen,
} from "./lock_support.mjs";

useLockScreen();

const CYCLES = 100;

function openFiles(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

// Memory of the process's own in KiB (private pages only, so that other
// programs mapping the same libraries do not move it).
function privateMemory(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]);
  return field("Private_Clean") + field("Private_Dirty");
}

function children(pid) {
  const out = [];
  for (const p of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/s.exec(fs.readFileSync(`/proc/${p}/stat`, "utf8"));
      if (Number(rest.split(" ")[1]) === pid) out.push({ pid: Number(p), comm });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

test(`${CYCLES} locks and unlocks leave the window, the app's open files and its memory where they were`, async (t) => {
  const logind = startWitness("logind");
  await logind.waitLine(/^ready$/, "the logind stand-in");
  const app = await startQuorvelin();
  try {
    const pid = app.child.pid;
    const samples = [];
    const home = h.geometry(screen.display, app.window);
    const elsewhere = [];
    const sample = (cycle) => {
      const web = children(pid).find((c) => c.comm.startsWith("WebKitWebProces"));
      samples.push({ cycle, fds: openFiles(pid), app: privateMemory(pid), web: web ? privateMemory(web.pid) : NaN });
    };
    for (let cycle = 1; cycle <= CYCLES; cycle++) {
      await enter(app);
      logind.child.stdin.write("true\n");
      await h.waitFor(() => grabs() === FREE, { what: `the unlock of cycle ${cycle}` });
      await backToItsSize(app);
      // Back where it was. A few pixels either way are the window manager's:
      // openbox keeps the grip it gave the window while full screen let it be
      // resized, and the taller frame is centred a little higher.
      const g = h.geometry(screen.display, app.window);
      if (Math.abs(g.x - home.x) > 4 || Math.abs(g.y - home.y) > 4) elsewhere.push(`cycle ${cycle} at ${g.x},${g.y}`);
      // The page still takes the pointer to be where it clicked "Enter
      // Quorvelin", which it shows hovered, until the pointer moves over it.
      h.x(screen.display, "xdotool", ["mousemove", "--window", app.window, "--sync", "5", "5"]);
      await h.waitFor(() => idleShown(app), { what: `the idle view after cycle ${cycle}` }).catch((e) => {
        const file = h.screenshot(screen.display, "cycles-failure");
        throw new Error(`${e.message}: window at ${JSON.stringify(h.geometry(screen.display, app.window))}, screen in ${file}`);
      });
      if (cycle === 10 || cycle % 25 === 0) sample(cycle);
    }
    assert.deepEqual(elsewhere, [], `the window came back elsewhere than ${home.x},${home.y}`);
    for (const s of samples) {
      t.diagnostic(`after ${s.cycle} cycles: ${s.fds} open files, app ${(s.app / 1024).toFixed(1)} MiB, ` +
        `web process ${(s.web / 1024).toFixed(1)} MiB (private memory)`);
    }
    const first = samples[0];
    const last = samples.at(-1);
    assert.ok(last.fds <= first.fds + 2, `open files went from ${first.fds} to ${last.fds}`);
    // The app takes about 8 MiB more once, usually before the tenth cycle,
    // and on a busy machine later (seen between the 10th and the 25th, flat
    // after): measured from the 25th. 75 cycles: a leak of 80 KiB a cycle
    // would show as 6 MiB.
    const warm = samples.find((s) => s.cycle === 25);
    assert.ok(last.app - warm.app < 6 * 1024, `the app grew from ${warm.app} to ${last.app} KiB`);
  } finally {
    await app.close();
    await logind.stop();
  }
});
