// KDE's compositor for the input lock's end-to-end tests: a headless KWin
// (kwin_wayland --virtual) with a runtime directory, a home and a session bus
// of its own, and its input and pictures through kwin_remote (KWin's
// fake-input protocol and its ScreenShot2 service). What the screen shows is
// read from the pictures as under mutter (mutter_support.mjs). With more
// than one output, the remote is pointed at one of them at a time (`view`):
// its pictures are of that output and its moves in that picture's pixels.
// Where KWin's windows and its pointer are, it tells a script of its own
// (`kwin.ask`).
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

// `outputs` side by side, each `width` x `height` pixels.
export function useKwin(options = {}) {
  useCompositor(() => startKwin(options), startKwinRemote);
}

let kwin;
// The file's KWin, once started.
export const kwinOf = () => kwin;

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

export async function startKwin({ outputs = 1, width = h.SCREEN.width, height = h.SCREEN.height } = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "quorvelin-kwin-"));
  const runtime = path.join(base, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const share = path.join(base, "share");
  trustRemote(share);
  // New windows where they overlap others least (KWin's own default puts
  // each in the middle, over the one before), and given the focus when they
  // ask for it; two desktops, so that a switch between them can be seen.
  const config = path.join(base, "config");
  fs.mkdirSync(config);
  fs.writeFileSync(path.join(config, "kwinrc"),
    "[Windows]\nPlacement=Smart\nFocusStealingPreventionLevel=0\n[Desktops]\nNumber=2\nRows=1\n");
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
    // Mesa keeps its shader cache here; without it, under the user's own
    // home from the password database, whatever HOME says.
    XDG_CACHE_HOME: path.join(base, "cache"),
    XDG_DATA_HOME: share,
    XDG_DATA_DIRS: `${share}:/usr/local/share:/usr/share`,
    DBUS_SESSION_BUS_ADDRESS: services.address,
  };
  let output = "";
  // The socket's name is the same in every run, in a runtime directory that
  // is each run's own.
  const child = spawn(program, ["--virtual", "--no-lockscreen", "--socket", "wayland-kwin", "--output-count",
    String(outputs), "--width", String(width), "--height", String(height)],
  { env, stdio: ["ignore", "pipe", "pipe"], detached: true });  // its group ends with it (as GNOME Shell's)
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const socket = path.join(runtime, "wayland-kwin");
  const stop = async () => {
    child.kill("SIGTERM");
    const late = setTimeout(() => child.kill("SIGKILL"), 10000);
    await exited(child);
    clearTimeout(late);
    try {
      process.kill(-child.pid, "SIGKILL");  // what it left of its group
    } catch {
      // nothing left
    }
    child.stdout.destroy();
    child.stderr.destroy();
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
  const remoteRun = (...args) => execFileSync(KWIN_REMOTE, args, {
    env: { ...env, WAYLAND_DISPLAY: socket }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 30000,
    killSignal: "SIGKILL",
  });
  let asked = 0;
  kwin = {
    name: "kwin",
    socket,
    runtime,
    services: services.address,
    env,
    stop,
    output: () => output,
    // The outputs that are on, by name: where each is on the desktop, its
    // size in the desktop's units, and its scale.
    outputs: () => Object.fromEntries(remoteRun("outputs").trim().split("\n").filter(Boolean).map((line) => {
      const [name, x, y, w, hh, scale] = line.split(" ");
      return [name, { name, x: +x, y: +y, width: +w, height: +hh, scale: +scale }];
    })),
    // An output turned off, or given another scale, through KWin's output
    // management; done once KWin has applied it.
    changeOutput: (name, ...change) => remoteRun("output", name, ...change),
    // What a script run inside KWin makes of `expression` (a JavaScript
    // expression over KWin's `workspace`), as JSON: KWin prints what its
    // scripts print.
    async ask(expression) {
      const id = `ask${++asked}`;
      const file = path.join(base, `${id}.js`);
      fs.writeFileSync(file, `print("${id} " + JSON.stringify(${expression}));\n`);
      const bus = (...args) => execFileSync("gdbus", ["call", "--session", "-d", "org.kde.KWin", ...args],
        { env, stdio: ["ignore", "pipe", "pipe"], timeout: 30000, killSignal: "SIGKILL" });
      bus("-o", "/Scripting", "-m", "org.kde.kwin.Scripting.loadScript", file, id);
      bus("-o", "/Scripting", "-m", "org.kde.kwin.Scripting.start");
      const answer = new RegExp(`^js: ${id} (.*)$`, "m");
      try {
        return JSON.parse(await h.waitFor(() => {
          const error = output.split("\n").find((l) => l.startsWith(`kwin_scripting: ${file}:`));
          if (error) throw new Error(`KWin's script failed: ${error}`);
          return answer.exec(output)?.[1];
        }, { what: `KWin's answer to ${expression}` }));
      } finally {
        bus("-o", "/Scripting", "-m", "org.kde.kwin.Scripting.unloadScript", id);
      }
    },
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
  remote.capture = (file) => {
    const out = execFileSync(KWIN_REMOTE, ["frame", file, ...(view ? [view.output] : [])], {
      env: remoteEnv, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 30000, killSignal: "SIGKILL" });
    const [, width, height] = /^size (\d+) (\d+)$/m.exec(out).map(Number);
    if (!view?.cut) return { width, height };
    const { x, y, width: w, height: hh } = view.cut;
    const whole = fs.readFileSync(file);
    const rows = [];
    for (let row = y; row < y + hh; row++) rows.push(whole.subarray((row * width + x) * 3, (row * width + x + w) * 3));
    fs.writeFileSync(file, Buffer.concat(rows));
    return { width: w, height: hh };
  };
  const moveOnDesktop = remote.move;
  remote.move = (x, y) => (view ? moveOnDesktop(view.x + x / view.scale, view.y + y / view.scale) : moveOnDesktop(x, y));
  let view = null;
  // The remote pointed at `output` (one of kwin.outputs()), or at the whole
  // desktop with null; with `area` (a rectangle of the desktop inside that
  // output), at that part of it alone.
  remote.view = (output, area = null) => {
    if (!output) {
      view = remote.aside = null;
      return;
    }
    const { scale } = output;
    const cut = area && { x: Math.round((area.x - output.x) * scale), y: Math.round((area.y - output.y) * scale),
      width: Math.round(area.width * scale), height: Math.round(area.height * scale) };
    view = { output: output.name, x: area?.x ?? output.x, y: area?.y ?? output.y, scale, cut };
    const size = area ?? output;
    remote.aside = [Math.round(size.width * scale) - 1, Math.round(size.height * scale) - 1];
  };
  // The pointer by a mouse's own move, which KWin holds back from a locked
  // pointer.
  remote.nudge = (dx, dy) => remote.send(`rmove ${Math.round(dx)} ${Math.round(dy)}`);
  await remote.keys(KEY.LEFTSHIFT);
  return remote;
}
