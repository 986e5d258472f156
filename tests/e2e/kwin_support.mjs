// KDE's compositor for the input lock's end-to-end tests: a headless KWin
// (kwin_wayland --virtual) with a runtime directory, a home and a session bus
// of its own, and its input and pictures through kwin_remote (KWin's
// fake-input protocol and its ScreenShot2 service). What the screen shows is
// read from the pictures as under mutter (mutter_support.mjs).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import * as h from "./harness.mjs";
import { startBus } from "./lock_support.mjs";
import { exited, commandedPointer } from "./wayland_support.mjs";
import { useCompositor, withKeys, KEY } from "./mutter_support.mjs";

export const KWIN_REMOTE =
  process.env.QUORVELIN_KWIN_REMOTE_BIN || path.join(path.dirname(h.BIN), "..", "tests", "e2e", "kwin_remote");

export function useKwin() {
  useCompositor(startKwin, startKwinRemote);
}

let kwin;

// KWin trusts a client with its privileged interfaces (fake input, the
// screenshots) when the client's program has a desktop entry that names
// them: kwin_remote gets one in the data directory of the tests' KWin.
function trustRemote(share) {
  const applications = path.join(share, "applications");
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(path.join(applications, "kwin_remote.desktop"), [
    "[Desktop Entry]",
    "Type=Application",
    "Name=kwin_remote",
    `Exec=${fs.realpathSync(KWIN_REMOTE)}`,
    "NoDisplay=true",
    "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input",
    "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2",
    "",
  ].join("\n"));
}

export async function startKwin() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "quorvelin-kwin-"));
  const runtime = path.join(base, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const share = path.join(base, "share");
  trustRemote(share);
  // New windows where they overlap others least (KWin's own default puts
  // each in the middle, over the one before), and given the focus when they
  // ask for it.
  const config = path.join(base, "config");
  fs.mkdirSync(config);
  fs.writeFileSync(path.join(config, "kwinrc"), "[Windows]\nPlacement=Smart\nFocusStealingPreventionLevel=0\n");
  const services = await startBus({ HOME: base, XDG_DATA_HOME: share });
  // Debian gives kwin_wayland a file capability (to raise its own limits),
  // and a container without that capability refuses to start such a
  // program: a copy without it runs the same.
  const program = path.join(base, "kwin_wayland");
  fs.copyFileSync(execFileSync("sh", ["-c", "command -v kwin_wayland"], { encoding: "utf8" }).trim(), program);
  fs.chmodSync(program, 0o755);
  const env = {
    PATH: process.env.PATH,
    HOME: base,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: share,
    XDG_DATA_DIRS: `${share}:/usr/local/share:/usr/share`,
    DBUS_SESSION_BUS_ADDRESS: services.address,
  };
  let output = "";
  const child = spawn(program, ["--virtual", "--no-lockscreen", "--socket", "wayland-kwin",
    "--width", String(h.SCREEN.width), "--height", String(h.SCREEN.height)], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const socket = path.join(runtime, "wayland-kwin");
  const stop = async () => {
    child.kill("SIGTERM");
    const late = setTimeout(() => child.kill("SIGKILL"), 10000);
    await exited(child);
    clearTimeout(late);
    await services.stop();
    fs.rmSync(base, { recursive: true, force: true });
  };
  try {
    await h.waitFor(() => {
      if (child.exitCode !== null) throw new Error(`KWin exited with ${child.exitCode}: ${output}`);
      return fs.existsSync(socket);
    }, { timeout: 60000, what: "KWin" });
  } catch (e) {
    await stop();
    throw e;
  }
  kwin = {
    name: "kwin",
    socket,
    runtime,
    services: services.address,
    env,
    stop,
    output: () => output,
    clientEnv: () => {
      const clientEnv = { ...process.env, WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime };
      delete clientEnv.DISPLAY;
      return clientEnv;
    },
  };
  return kwin;
}

// One kwin_remote for the whole file: its fake input device stays with KWin.
export async function startKwinRemote() {
  const remoteEnv = { ...kwin.clientEnv(), DBUS_SESSION_BUS_ADDRESS: kwin.services };
  const child = spawn(KWIN_REMOTE, [], { env: remoteEnv, stdio: ["pipe", "pipe", "pipe"] });
  const remote = withKeys(await commandedPointer(child, "KWin's fake input"));
  // The pictures come from a run of their own, so that they can be had
  // between two commands of the input's.
  remote.capture = (file) =>
    execFileSync(KWIN_REMOTE, ["frame", file], { env: remoteEnv, stdio: ["ignore", "pipe", "pipe"], timeout: 30000,
      killSignal: "SIGKILL" });
  await remote.keys(KEY.LEFTSHIFT);
  return remote;
}
