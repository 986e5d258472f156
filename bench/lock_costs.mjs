// What the X11 lock costs while it waits and while a cloth goes over the
// keyboard, seen from outside on a virtual X server, all threads of all the
// program's processes (its watcher and WebKit's helpers too):
// - idle: wake-ups (a thread's voluntary context switches: each is a sleep
//   that something ended) and CPU over `seconds` locked with no input, in
//   alternating rounds beside a bare WebKitGTK window (without GL) idle;
// - key: CPU per second while one key a second comes, plain and with
//   diagnostics on, and how much of the window is drawn again (DAMAGE);
// - storm: 20,000 keys through XTest (or as many as asked; 0 for the same
//   steps without a storm), then at once the held press: how long
//   until the keyboard is free, whether the lock was still held when the
//   press came, and memory (private pages) before the storm and after the
//   unlock;
//   plain and with diagnostics on.
//   node bench/lock_costs.mjs idle|key [rounds] [seconds]
//   node bench/lock_costs.mjs storm [rounds] [keys]
// QUORVELIN_BIN picks the program (another build's, to compare).
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "../tests/e2e/harness.mjs";
import { descendants } from "./processes.mjs";

const BUILD = process.env.QUORVELIN_BUILD || path.join(h.ROOT, "build");
const WITNESS = path.join(BUILD, "tests", "e2e", "lock_witness");
const STORM = path.join(BUILD, "bench", "key_storm");
const BARE = path.join(BUILD, "bench", "bare_webview");
const DAMAGE = path.join(BUILD, "bench", "damage_area");
const [MODE = "idle", ROUNDS = "3", SECONDS = "20"] = process.argv.slice(2);
// For the storm, the third argument is its keys (0: the same steps without).
const KEYS = MODE === "storm" ? (process.argv[4] ?? "20000") : "0";
const BUTTON = [0x20, 0x63, 0x9b];

// Per thread of each process: [CPU ns, voluntary switches].
function threads(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tasks) {
      try {
        const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
        const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
        const voluntary = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
        const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
        out.set(`${pid}/${tid}`, { ns, voluntary, name, pid });
      } catch {}
    }
  }
  return out;
}

// Wake-ups a second and CPU ms a minute of all the threads of `pid` and its
// descendants over `seconds`, with the busiest threads by wake-ups. A
// thread that starts meanwhile counts from zero.
async function costOver(pid, seconds) {
  const pids = descendants(pid);
  const before = threads(pids);
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = threads(descendants(pid));
  const span = Number(process.hrtime.bigint() - started) / 1e9;
  let ns = 0;
  let wakes = 0;
  const by = {};
  for (const [key, now] of after) {
    const was = before.get(key) || { ns: 0, voluntary: 0 };
    ns += now.ns - was.ns;
    wakes += now.voluntary - was.voluntary;
    const label = `${now.name}`;
    const was_ = by[label] || [0, 0];
    by[label] = [was_[0] + (now.voluntary - was.voluntary) / span, was_[1] + ((now.ns - was.ns) / 1e6 / span) * 60];
  }
  const top = Object.entries(by).filter(([, [w, c]]) => w > 0.05 || c > 0.5).sort((a, b) => b[1][0] - a[1][0])
    .map(([k, [w, c]]) => `${k} ${w.toFixed(2)}/s ${c.toFixed(1)} ms/min`).join(", ");
  return { wakesPerS: wakes / span, cpuMsPerMin: (ns / 1e6 / span) * 60, cpuMsPerS: ns / 1e6 / span, top };
}

// Memory in MiB that `pid` and its descendants hold alone (private pages:
// unlike PSS, it does not move as other programs on this shared machine
// start and end with the same libraries), in all and by name.
function pss(pid) {
  const by = {};
  let kb = 0;
  for (const p of descendants(pid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const mine = Number(/^Private_Clean:\s+(\d+)/m.exec(rollup)[1]) + Number(/^Private_Dirty:\s+(\d+)/m.exec(rollup)[1]);
      by[fs.readFileSync(`/proc/${p}/comm`, "utf8").trim()] = mine / 1024;
      kb += mine;
    } catch {}
  }
  return { all: kb / 1024, by };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const screen = await h.startDisplay();
const witness = (...args) =>
  execFileSync(WITNESS, args, { env: { ...process.env, DISPLAY: screen.display }, encoding: "utf8" }).trim();

async function withApp(env, body) {
  const home = h.makeHome();
  const app = await h.startApp(screen.display, home, { env: { NO_AT_BRIDGE: "1", ...env } });
  const helpers = () => descendants(app.child.pid);
  let all = [];
  try {
    const sample = (rx, ry) => {
      const g = h.geometry(screen.display, app.window);
      return h.pixel(h.screenshot(screen.display, "bench-costs"), g.x + rx, g.y + ry);
    };
    await h.waitFor(() => h.near(sample(110, 320), BUTTON, 8), { what: "the help" });
    await h.click(screen.display, app.window, 200, 332);
    await h.waitFor(() => h.near(sample(110, 272), BUTTON, 8), { what: "the idle view" });
    await sleep(1000);
    await h.click(screen.display, app.window, 200, 272);
    await h.waitFor(() => witness("grabs") === "keyboard taken pointer taken", { what: "the lock" });
    await sleep(10000);  // the page's full screen settles, and WebKit's first look at its memory is over
    all = helpers();
    return await body(app);
  } finally {
    await app.stop();
    const alive = (pid) => {
      try {
        return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    await h.waitFor(() => !all.some(alive), { what: "the app's helpers to end" });
    await home.remove();
  }
}

async function withBare(body) {
  const home = h.makeHome();
  const child = spawn(BARE, ["--without-gl"], { env: h.appEnv(screen.display, home, { NO_AT_BRIDGE: "1" }), stdio: "ignore" });
  try {
    await sleep(15000);  // shown, painted, and its first collections over
    return await body(child);
  } finally {
    const all = descendants(child.pid);
    child.kill("SIGTERM");
    await h.waitFor(() => all.every((p) => !fs.existsSync(`/proc/${p}`) ||
      /^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${p}/stat`, "utf8"))), { what: "the bare window's end" }).catch(() => {});
    await home.remove();
  }
}

const key = (name) => h.x(screen.display, "xdotool", ["key", name]);
const fmt = (x, d = 1) => x.toFixed(d);

try {
  if (MODE === "idle") {
    const rows = { app: [], bare: [] };
    for (let r = 0; r < Number(ROUNDS); r++) {
      rows.bare.push(await withBare((child) => costOver(child.pid, Number(SECONDS))));
      rows.app.push(await withApp({}, (app) => costOver(app.child.pid, Number(SECONDS))));
    }
    for (const [name, list] of Object.entries(rows)) {
      console.log(`${name}: wake-ups/s median ${fmt(median(list.map((c) => c.wakesPerS)), 2)} ` +
        `(${list.map((c) => fmt(c.wakesPerS, 2)).join(", ")}); CPU ms/min median ${fmt(median(list.map((c) => c.cpuMsPerMin)))} ` +
        `(${list.map((c) => fmt(c.cpuMsPerMin)).join(", ")})`);
      console.log(`  by thread name, last round: ${list.at(-1).top}`);
    }
  } else if (MODE === "key") {
    for (const diag of [false, true]) {
      const list = [];
      for (let r = 0; r < Number(ROUNDS); r++) {
        list.push(await withApp(diag ? { QUORVELIN_DIAG: "1" } : {}, async (app) => {
          let typing = true;
          const typist = (async () => {
            while (typing) {
              key("a");
              await sleep(1000);
            }
          })();
          const drawn = new Promise((resolve) => execFile(DAMAGE, [app.window, SECONDS],
            { env: { ...process.env, DISPLAY: screen.display } }, (e, out) => resolve(e ? [0, 0, 1] : out.trim().split(" ").map(Number))));
          const cost = await costOver(app.child.pid, Number(SECONDS));
          typing = false;
          await typist;
          const [rectangles, pixels, whole] = await drawn;
          return { ...cost, rectanglesPerS: rectangles / Number(SECONDS), screensPerS: pixels / whole / Number(SECONDS) };
        }));
      }
      console.log(`one key a second, diagnostics ${diag ? "on" : "off"}: CPU ms/s median ` +
        `${fmt(median(list.map((c) => c.cpuMsPerS)))} (${list.map((c) => fmt(c.cpuMsPerS)).join(", ")}); ` +
        `wake-ups/s ${fmt(median(list.map((c) => c.wakesPerS)))}; drawn again a second: ` +
        `${fmt(median(list.map((c) => c.rectanglesPerS)))} rectangles, ${fmt(median(list.map((c) => c.screensPerS)), 2)} windows' worth`);
      console.log(`  by thread name, last round: ${list.at(-1).top}`);
    }
  } else if (MODE === "storm") {
    for (const diag of [false, true]) {
      for (let r = 0; r < Number(ROUNDS); r++) {
        await withApp(diag ? { QUORVELIN_DIAG: "1" } : {}, async (app) => {
          const before = pss(app.child.pid);
          const sent = execFileSync(STORM, [KEYS], { env: { ...process.env, DISPLAY: screen.display }, encoding: "utf8" }).trim();
          const held = witness("grabs");
          const pressed = process.hrtime.bigint();
          h.x(screen.display, "xdotool", ["mousedown", "1"]);
          await h.waitFor(() => witness("grabs") === "keyboard free pointer free", { interval: 0, timeout: 30000, what: "the unlock" });
          const pressMs = Number(process.hrtime.bigint() - pressed) / 1e6;
          h.x(screen.display, "xdotool", ["mouseup", "1"]);
          await sleep(3000);
          const after = pss(app.child.pid);
          console.log(`storm of ${KEYS}, diagnostics ${diag ? "on" : "off"}: sent in ${sent} ms; held after it: ${held}; ` +
            `press to free ${fmt(pressMs, 0)} ms; private memory ${fmt(before.all)} MiB before, ${fmt(after.all)} after ` +
            `(${fmt(after.all - before.all)}: ${Object.keys(after.by).map((k) => `${k} ${fmt(after.by[k] - (before.by[k] || 0))}`).join(", ")})`);
        });
      }
    }
  }
} finally {
  await screen.stop();
}
