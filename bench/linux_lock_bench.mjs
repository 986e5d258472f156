// The real app on a virtual X server, seen from outside: CPU time of the app
// and of its web view's processes over 10 s idle before the lock and 10 s
// locked and idle, the time from the click on "Enter Quorvelin" until
// another client finds the keyboard taken (the page's full screen and menu
// steps included), the time a long press takes to give it back, and how
// evenly its fill is drawn on the screen meanwhile (its frames' intervals).
//   node bench/linux_lock_bench.mjs [seconds]
import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "../tests/e2e/harness.mjs";

const WITNESS =
  process.env.QUORVELIN_WITNESS_BIN || path.join(path.dirname(h.BIN), "..", "tests", "e2e", "lock_witness");
const FILL_FRAMES = path.join(process.env.QUORVELIN_BUILD || path.join(h.ROOT, "build"), "bench", "fill_frames");
const SECONDS = Number(process.argv[2] || 10);
const BUTTON = [0x20, 0x63, 0x9b];

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      for (const task of fs.readdirSync(`/proc/${all[i]}/task`)) {
        const children = fs.readFileSync(`/proc/${all[i]}/task/${task}/children`, "utf8").trim();
        if (children) all.push(...children.split(/\s+/).map(Number));
      }
    } catch {}
  }
  return [...new Set(all)];
}

// CPU time in ms of each process so far, by name.
function cpu(pids) {
  const out = {};
  for (const pid of pids) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const ns = Number(fs.readFileSync(`/proc/${pid}/schedstat`, "utf8").split(" ")[0]);
      out[`${name}[${pid}]`] = ns / 1e6;
    } catch {}
  }
  return out;
}

async function cpuOver(pid, seconds) {
  const pids = descendants(pid);
  const before = cpu(pids);
  await sleep(seconds * 1000);
  const after = cpu(pids);
  const used = {};
  for (const k of Object.keys(before)) if (k in after) used[k] = +(after[k] - before[k]).toFixed(2);
  return used;
}

const screen = await h.startDisplay();
const home = h.makeHome();
let app;
try {
  const witness = (...args) =>
    execFileSync(WITNESS, args, { env: { ...process.env, DISPLAY: screen.display }, encoding: "utf8" }).trim();
  app = await h.startApp(screen.display, home, { env: { NO_AT_BRIDGE: "1" } });
  const sample = (rx, ry) => {
    const g = h.geometry(screen.display, app.window);
    return h.pixel(h.screenshot(screen.display, "bench-lock"), g.x + rx, g.y + ry);
  };
  await h.waitFor(() => h.near(sample(110, 320), BUTTON, 8), { what: "the help" });
  await h.click(screen.display, app.window, 200, 332);
  await h.waitFor(() => h.near(sample(110, 272), BUTTON, 8), { what: "the idle view" });
  await sleep(2000);

  const idle = await cpuOver(app.child.pid, SECONDS);

  const g = h.geometry(screen.display, app.window);
  h.x(screen.display, "xdotool", ["mousemove", "--sync", String(g.x + 200), String(g.y + 272)]);
  await sleep(300);
  const clicked = process.hrtime.bigint();
  h.x(screen.display, "xdotool", ["click", "1"]);
  await h.waitFor(() => witness("grabs") === "keyboard taken pointer taken", { interval: 0, what: "the grab" });
  const toGrabMs = Number(process.hrtime.bigint() - clicked) / 1e6;
  await sleep(2000);  // the page's full screen settles

  const locked = await cpuOver(app.child.pid, SECONDS);

  // The way out: the button goes down and stays down until the keyboard is
  // free again (hold 500 ms, the page's 250 ms delay and 2000 ms count, then
  // its leaving full screen and its unlock).
  // Meanwhile the fill's frames are timed on the screen.
  const fill = new Promise((resolve) =>
    execFile(FILL_FRAMES, ["10000"], { env: { ...process.env, DISPLAY: screen.display } },
      (error, out, err) => resolve(error ? `not measured: ${err.trim() || error.message}` : out.trim().split(/\s+/).map(Number))));
  const pressed = process.hrtime.bigint();
  h.x(screen.display, "xdotool", ["mousedown", "1"]);
  await h.waitFor(() => witness("grabs") === "keyboard free pointer free", { interval: 0, what: "the unlock" });
  const pressMs = Number(process.hrtime.bigint() - pressed) / 1e6;
  h.x(screen.display, "xdotool", ["mouseup", "1"]);
  const frames = await fill;

  const total = (o) => Object.values(o).reduce((a, b) => a + b, 0).toFixed(2);
  console.log(`click on "Enter Quorvelin" until the keyboard is taken: ${toGrabMs.toFixed(1)} ms`);
  console.log(`button down until the keyboard is free again: ${pressMs.toFixed(1)} ms`);
  console.log(typeof frames === "string" ? `the fill's frames: ${frames}` :
    `the fill's frames: ${frames[0]}, interval median ${frames[1]} ms, p90 ${frames[2]} ms, longest ${frames[3]} ms`);
  console.log(`CPU ms over ${SECONDS} s, idle view (total ${total(idle)}):`, idle);
  console.log(`CPU ms over ${SECONDS} s, locked and idle (total ${total(locked)}):`, locked);
} finally {
  const helpers = app ? descendants(app.child.pid) : [];
  await app?.stop();
  // The web view's helpers end after the app, writing their caches.
  const alive = (pid) => {
    try {
      return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
    } catch {
      return false;
    }
  };
  await h.waitFor(() => !helpers.some(alive), { what: "the web view's helpers to end" });
  await home.remove();
  await screen.stop();
}
