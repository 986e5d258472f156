// The lock's latency and its idle CPU on both kinds of Linux display in one
// run, side by side: linux_lock_bench once on an Xvfb of its own and once as
// a native Wayland client of a headless sway (started as the Wayland tests
// start it, with a pointer device of ours over the window so that the lock
// holds the pointer too). Both runs share a private message bus that stands
// in for the session and system buses. Run it by hand, not under ctest, on a
// machine otherwise quiet:
//   make -C build linux_lock_bench wayland_witness
//   flock /tmp/quorvelin-heavy.lock node bench/linux_lock_displays.mjs
// QUORVELIN_LOCK_BENCH_BIN and QUORVELIN_WAYLAND_WITNESS_BIN name the
// programs when they are not in build/. Extra arguments go to the benchmark
// (e.g. --benchmark_filter=lock_until).
import { spawn } from "node:child_process";
import path from "node:path";
import * as h from "../tests/e2e/harness.mjs";
import { startBus } from "../tests/e2e/lock_support.mjs";
import { startSway, startPointer } from "../tests/e2e/wayland_support.mjs";

const BENCH =
  process.env.QUORVELIN_LOCK_BENCH_BIN || path.join(path.dirname(h.BIN), "..", "bench", "linux_lock_bench");
const EXTRA = process.argv.slice(2);

// One run of the benchmark in `env`; its JSON report.
function run(env) {
  return new Promise((resolve, reject) => {
    const child = spawn(BENCH, ["--benchmark_format=json", ...EXTRA], { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let errors = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (errors += d));
    child.on("error", reject);
    child.on("exit", (code, signal) => {
      if (code !== 0) return reject(new Error(`${BENCH} ended with ${code ?? signal}: ${errors}`));
      try {
        resolve(JSON.parse(out));
      } catch (e) {
        reject(new Error(`no report from ${BENCH}: ${e.message}\n${out}\n${errors}`));
      }
    });
  });
}

function withoutDisplays(env) {
  const clean = { ...env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "GDK_BACKEND"]) delete clean[name];
  return clean;
}

const bus = await startBus();
const busEnv = { DBUS_SYSTEM_BUS_ADDRESS: bus.address, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: "1" };
const reports = {};
try {
  process.stderr.write("X11 (Xvfb)...\n");
  reports.x11 = await run({ ...withoutDisplays(process.env), ...busEnv });

  process.stderr.write("Wayland (headless sway)...\n");
  const sway = await startSway();
  let pointer;
  try {
    pointer = await startPointer(sway);
    await pointer.move(h.SCREEN.width / 2, h.SCREEN.height / 2);
    reports.wayland = await run({ ...sway.clientEnv(), ...busEnv });
  } finally {
    await pointer?.stop();
    await sway.stop();
  }
} finally {
  await bus.stop();
}

// ---- side by side -------------------------------------------------------------

const NAMES = {
  BM_is_diag_mode_round_trip: "a command that does nothing",
  BM_lock_until_seen: "lock, until seen from outside",
  BM_lock_command_answer: "lock, until answered",
  BM_lock_until_server_done: "lock, until the server has handled it",
  BM_unlock_until_seen: "unlock, until seen from outside",
  BM_unlock_command_answer: "unlock, until answered",
  BM_unlock_until_server_done: "unlock, until the server has handled it",
};

function rows(report) {
  const found = {};
  for (const b of report.benchmarks) {
    const name = b.name.split("/")[0];
    if (b.error_occurred) found[name] = { error: b.error_message };
    else found[name] = b;
  }
  return found;
}

const x11 = rows(reports.x11);
const wayland = rows(reports.wayland);
const us = (v) => (v === undefined ? "-" : v >= 1000 ? `${(v / 1000).toFixed(2)} ms` : `${v.toFixed(1)} µs`);
const latency = (b) => (!b ? "-" : b.error ? b.error : `${us(b.p50_us)} / ${us(b.p90_us)} / ${us(b.p99_us)} / ${us(b.max_us)}`);

const table = [["", "X11 (Xvfb)", "Wayland (sway, headless)"]];
table.push(["seen from outside by", reports.x11.context.seen_by, reports.wayland.context.seen_by]);
table.push(["latency", "median / p90 / p99 / max", "median / p90 / p99 / max"]);
for (const [name, label] of Object.entries(NAMES)) {
  if (!x11[name] && !wayland[name]) continue;
  table.push([label, latency(x11[name]), latency(wayland[name])]);
}
const grain = (rows) => {
  const answers = ["BM_lock_until_seen", "BM_unlock_until_seen"].map((n) => rows[n]?.ipc_answer_us).filter(Boolean);
  return answers.length ? `sway answers in ${us(Math.max(...answers))}, asked again 0.2 ms later` : "as it happens (events)";
};
table.push(["grain of \"seen\"", grain(x11), grain(wayland)]);
const idle = (b) => (!b ? "-" : b.error ? b.error : `${b.cpu_ms.toFixed(2)} ms CPU, ${b.wakeups} context switches`);
const settling = (b) => (!b ? "-" : b.error ? b.error : `${b.first_second_cpu_ms.toFixed(2)} ms CPU`);
if (x11.BM_locked_idle_cpu_10s || wayland.BM_locked_idle_cpu_10s) {
  table.push(["locked: its first second", settling(x11.BM_locked_idle_cpu_10s), settling(wayland.BM_locked_idle_cpu_10s)]);
  table.push(["locked and idle for 10 s after", idle(x11.BM_locked_idle_cpu_10s), idle(wayland.BM_locked_idle_cpu_10s)]);
}

const widths = table[0].map((_, i) => Math.max(...table.map((r) => r[i].length)));
const machine = reports.x11.context;
console.log(`${machine.host_name}: ${machine.num_cpus} CPUs at ${machine.mhz_per_cpu} MHz, load ${machine.load_avg?.map((l) => l.toFixed(2)).join(" ")}`);
for (const [i, row] of table.entries()) {
  console.log(row.map((cell, j) => cell.padEnd(widths[j])).join("  ").trimEnd());
  if (i === 0) console.log(widths.map((w) => "-".repeat(w)).join("  "));
}
