// Start-up to first paint, and resident memory of all of the app's processes,
// for Quorvelin and for a bare WebKitGTK window showing the same page, side by
// side in one run on a virtual X server.
//   node bench/startup_memory.mjs [rounds]
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "../tests/e2e/harness.mjs";

const BUILD = process.env.QUORVELIN_BUILD || path.join(h.ROOT, "build");
const programs = {
  quorvelin: path.join(BUILD, "app/quorvelin"),
  "bare webview": path.join(BUILD, "bench/bare_webview"),
};
const pixelWait = path.join(BUILD, "bench/pixel_wait");
const rounds = Number(process.argv[2] || 7);

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      const children = fs.readFileSync(`/proc/${all[i]}/task/${all[i]}/children`, "utf8").trim();
      if (children) all.push(...children.split(/\s+/).map(Number));
    } catch {}
  }
  return all;
}

// Proportional set size, so that pages shared between the processes count once.
function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

async function once(display, bin) {
  const home = h.makeHome();
  const env = { ...process.env, DISPLAY: display, HOME: home.dir, XDG_DATA_HOME: path.join(home.dir, "data"),
    XDG_CACHE_HOME: path.join(home.dir, "cache") };
  const start = process.hrtime.bigint();
  const app = spawn(bin, [], { env, stdio: "ignore" });
  const waited = execFileSync(pixelWait, [String(start), "20000"], { env, encoding: "utf8" });
  const paintMs = Number(waited) / 1e6;
  await sleep(3000);  // settle before measuring memory
  const pids = descendants(app.pid);
  const mem = pssKiB(pids);
  app.kill("SIGTERM");
  await new Promise((r) => app.once("exit", r));
  home.remove();
  return { paintMs, memMiB: mem / 1024, processes: pids.length };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const screen = await h.startDisplay();
const results = Object.fromEntries(Object.keys(programs).map((k) => [k, []]));
try {
  for (let i = 0; i < rounds; i++)
    for (const [name, bin] of Object.entries(programs)) results[name].push(await once(screen.display, bin));
} finally {
  await screen.stop();
}

console.log(`rounds: ${rounds} (median)`);
console.log("program        first paint (ms)   memory, PSS of all processes (MiB)   processes");
for (const [name, runs] of Object.entries(results))
  console.log(`${name.padEnd(14)} ${median(runs.map((r) => r.paintMs)).toFixed(0).padStart(16)}   ` +
    `${median(runs.map((r) => r.memMiB)).toFixed(1).padStart(34)}   ${runs[0].processes}`);
const [q, b] = Object.values(results);
const ratio = (f) => median(q.map(f)) / median(b.map(f));
console.log(`quorvelin / bare: first paint ${(ratio((r) => r.paintMs) * 100).toFixed(0)} %, ` +
  `memory ${(ratio((r) => r.memMiB) * 100).toFixed(0)} %`);
