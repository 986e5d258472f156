// Start-up, and resident memory of all of the app's processes, for Quorvelin
// and for two bare WebKitGTK windows showing the same page (one with
// WebKit's defaults, one drawing without GL: the tuned floor), side by side
// in one run on a virtual X server. Start-up is measured twice: to the first frame
// in the page's colour (whoever painted it: the window, or the page) and to
// the page's own first paint; and any light frame seen before the page is
// counted. Memory is PSS, and (as root) the pages of all the processes
// counted once each: what PSS would add up to with no other process sharing
// their pages, where other programs on a shared machine running WebKit lower
// PSS by what they happen to share.
//   node bench/startup_memory.mjs [rounds]
// With QUORVELIN_COMPARE naming another build's quorvelin binary (an older
// one, say), that one runs in the same rounds too, and its ratios are given.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "../tests/e2e/harness.mjs";

const BUILD = process.env.QUORVELIN_BUILD || path.join(h.ROOT, "build");
const bare = path.join(BUILD, "bench/bare_webview");
const programs = {
  quorvelin: [path.join(BUILD, "app/quorvelin")],
  "bare, defaults": [bare],
  "bare, no GL": [bare, "--without-gl"],
};
if (process.env.QUORVELIN_COMPARE) programs["other quorvelin"] = [process.env.QUORVELIN_COMPARE];
const pixelWait = path.join(BUILD, "bench/pixel_wait");
const distinctPages = path.join(BUILD, "bench/distinct_pages");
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

async function once(display, [bin, ...args]) {
  const home = h.makeHome();
  const env = { ...process.env, DISPLAY: display, HOME: home.dir, XDG_DATA_HOME: path.join(home.dir, "data"),
    XDG_CACHE_HOME: path.join(home.dir, "cache") };
  const start = process.hrtime.bigint();
  const app = spawn(bin, args, { env, stdio: "ignore" });
  const waited = execFileSync(pixelWait, [String(start), "20000"], { env, encoding: "utf8" });
  const [colourNs, paintNs, lightSamples] = waited.trim().split(/\s+/).map(Number);
  const colourMs = colourNs / 1e6, paintMs = paintNs / 1e6;
  await sleep(3000);  // settle before measuring memory
  const pids = descendants(app.pid);
  const mem = pssKiB(pids);
  const alone = Number(execFileSync(distinctPages, pids.map(String), { encoding: "utf8" }).trim() || NaN);
  app.kill("SIGTERM");
  await new Promise((r) => app.once("exit", r));
  // The web and network processes outlive their parent for a moment; one
  // still there would share its libraries' pages with the next program
  // measured and so lower that one's PSS.
  for (let i = 0; i < 500 && pids.some((pid) => fs.existsSync(`/proc/${pid}`)); i++) await sleep(20);
  await home.remove();
  return { colourMs, paintMs, lightSamples, memMiB: mem / 1024, aloneMiB: alone / 1024, processes: pids.length };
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
console.log("program          page colour (ms)   page paint (ms)   light samples   memory, PSS (MiB)   alone (MiB)   processes");
for (const [name, runs] of Object.entries(results))
  console.log(`${name.padEnd(16)} ${median(runs.map((r) => r.colourMs)).toFixed(0).padStart(16)}   ` +
    `${median(runs.map((r) => r.paintMs)).toFixed(0).padStart(15)}   ` +
    `${Math.max(...runs.map((r) => r.lightSamples)).toString().padStart(13)}   ` +
    `${median(runs.map((r) => r.memMiB)).toFixed(1).padStart(17)}   ${median(runs.map((r) => r.aloneMiB)).toFixed(1).padStart(11)}   ` +
    `${runs[0].processes}`);
for (const [mine, name] of [["quorvelin", "bare, defaults"], ["quorvelin", "bare, no GL"], ["other quorvelin", "bare, no GL"]]) {
  const q = results[mine], b = results[name];
  if (!q) continue;
  const ratio = (f, g = f) => median(q.map(f)) / median(b.map(g));
  console.log(`${mine} / ${name}: page colour ${ratio((r) => r.colourMs, (r) => r.paintMs).toFixed(2)} ` +
    `of its first paint, page paint ${ratio((r) => r.paintMs).toFixed(2)}, memory ${ratio((r) => r.memMiB).toFixed(2)}` +
    ` (alone ${ratio((r) => r.aloneMiB).toFixed(2)})`);
}
if (process.env.BENCH_VERBOSE)
  for (const [name, runs] of Object.entries(results))
    console.log(name, runs.map((r) => `${r.colourMs.toFixed(0)}/${r.paintMs.toFixed(0)}ms ${r.memMiB.toFixed(1)}/${r.aloneMiB.toFixed(1)}MiB`).join("  "));
