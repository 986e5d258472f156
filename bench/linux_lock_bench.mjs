// The real app on a virtual X server, seen from outside: CPU time of all
// the threads of the app and of its web view's processes over 10 s idle
// before the lock and 10 s locked and idle, the time from the click on
// "Enter Quorvelin" (its button's release, when the page's click comes)
// until the app asks the X server for the keyboard (the page's full screen
// and menu steps included), both seen by the server's RECORD extension as
// they are dispatched, the time a long press takes to
// give it back, and how evenly its fill is drawn on the screen meanwhile
// (its frames' intervals).
//   node bench/linux_lock_bench.mjs [seconds]
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "../tests/e2e/harness.mjs";
import { descendants } from "./processes.mjs";

const WITNESS =
  process.env.QUORVELIN_WITNESS_BIN || path.join(path.dirname(h.BIN), "..", "tests", "e2e", "lock_witness");
const BENCH_BIN = path.join(process.env.QUORVELIN_BUILD || path.join(h.ROOT, "build"), "bench");
const FILL_FRAMES = path.join(BENCH_BIN, "fill_frames");
const GRAB_RECORD = path.join(BENCH_BIN, "grab_record");
const SECONDS = Number(process.argv[2] || 10);
const BUTTON = [0x20, 0x63, 0x9b];

// CPU time in ms of each thread so far, by process name and thread id.
function cpu(pids) {
  const out = {};
  for (const pid of pids) {
    try {
      const name = `${fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim()}[${pid}]`;
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
          out[`${name}/${task}`] = Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]) / 1e6;
        } catch {}  // a thread that ended meanwhile
      }
    } catch {}
  }
  return out;
}

// The RECORD observer, once it is recording.
async function startRecord(display) {
  const child = spawn(GRAB_RECORD, [], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  await h.waitFor(() => {
    if (child.exitCode !== null) throw new Error(`grab_record exited with ${child.exitCode}`);
    return out.startsWith("ready\n");
  }, { what: "the RECORD observer" });
  return {
    lines: () => out.split("\n").slice(1).filter(Boolean).map((l) => l.split(" ")),
    raw: () => JSON.stringify(out),
    stop: () => child.stdin.end(),
  };
}

async function cpuOver(pid, seconds) {
  const pids = descendants(pid);
  const before = cpu(pids);
  await sleep(seconds * 1000);
  const after = cpu(pids);
  // By process, over all its threads: one that started meanwhile counts
  // from nothing, one that ended is left out.
  const used = {};
  for (const [k, ms] of Object.entries(after)) {
    const process = k.split("/")[0];
    used[process] = +((used[process] || 0) + ms - (before[k] || 0)).toFixed(2);
  }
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
  const record = await startRecord(screen.display);
  h.x(screen.display, "xdotool", ["click", "1"]);
  await h.waitFor(() => witness("grabs") === "keyboard taken pointer taken", { what: "the grab" });
  // Both have been dispatched by now; their records may still be on the way.
  let press;
  let grab;
  await h.waitFor(() => {
    const seen = record.lines();
    press = seen.find(([what]) => what === "release");  // a click is over with its release
    grab = press && seen.find(([what, us]) => what === "grab" && Number(us) >= Number(press[1]));
    return grab;
  }, { timeout: 5000, what: `RECORD's press and grab after it (${record.raw()})` });
  record.stop();
  const toGrabMs = (Number(grab[1]) - Number(press[1])) / 1e3;
  const toGrabServerMs = Number(grab[2]) - Number(press[2]);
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
  console.log(`click on "Enter Quorvelin" until the app asks for the keyboard: ${toGrabMs.toFixed(2)} ms ` +
    `(${toGrabServerMs} ms by the server's clock)`);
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
