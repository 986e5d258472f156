// End-to-end harness: a virtual X server with a window manager, the real
// application with a home of its own, and ways to look at it from outside.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../..");
export const BIN = process.env.QUORVELIN_BIN || path.join(ROOT, "build/app/quorvelin");
export const PROBE_BIN = process.env.QUORVELIN_PROBE_BIN || path.join(ROOT, "build/tests/e2e/quorvelin_probe");
export const SCREEN = { width: 1440, height: 900 };

// Takes a picture of the screen the file's tests run on and returns its
// path; set by whoever starts that screen (see pictureOnTimeout).
let takePicture = null;

// A wait that runs out names a picture of the screen as it was then, so that
// a failure can be looked at afterwards, whoever waited.
export function pictureOnTimeout(take) {
  takePicture = take;
}

// Polls `check` until it returns a truthy value; fails after `timeout` ms.
export async function waitFor(check, { timeout = 30000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) {
      let picture = "";
      try {
        if (takePicture) picture = `; the screen then: ${takePicture(`timeout-${what.replace(/[^a-z0-9]+/gi, "-").slice(0, 60)}`)}`;
      } catch (e) {
        picture = `; no picture of the screen: ${e.message}`;
      }
      throw new Error(`timed out waiting for ${what}${picture}`);
    }
    await sleep(interval);
  }
}

// Runs an X tool on `display` and returns its standard output.
export function x(display, command, args = [], options = {}) {
  return execFileSync(command, args, {
    env: { ...process.env, DISPLAY: display },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
    ...options,
  });
}

// A virtual screen with openbox on it, SCREEN's size unless given. Call
// stop() when done.
export async function startDisplay({ width = SCREEN.width, height = SCREEN.height } = {}) {
  // Xvfb picks a free display number and writes it once it is ready.
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let xvfbOut = "";
  let xvfbErrors = "";
  xvfb.stdout.on("data", (d) => (xvfbOut += d));
  xvfb.stderr.on("data", (d) => (xvfbErrors += d));
  let wm = null;
  const stop = async () => {
    wm?.kill("SIGCONT");
    wm?.kill("SIGTERM");
    xvfb.kill("SIGTERM");
    await Promise.all([wm && once(wm), once(xvfb)]);
  };
  let display;
  try {
    display = await waitFor(() => {
      if (xvfb.exitCode !== null) throw new Error(`Xvfb exited with ${xvfb.exitCode}: ${xvfbErrors}`);
      return xvfbOut.includes("\n") ? `:${xvfbOut.trim()}` : null;
    }, { timeout: 60000, what: "Xvfb" });
    wm = await startWindowManager(display);
    pictureOnTimeout((name) => screenshot(display, name));
  } catch (e) {
    // What the X server said, and whether it still ran, tell a display that
    // went away from one that never answered.
    const server = xvfb.exitCode !== null || xvfb.signalCode !== null
      ? `Xvfb had ended with ${xvfb.exitCode ?? xvfb.signalCode}` : "Xvfb still ran";
    await stop();  // leave nothing running behind a failed start
    e.message += ` (${server}${xvfbErrors ? `; it said: ${xvfbErrors.trim().slice(-2000)}` : ""})`;
    throw e;
  }
  return {
    display,
    width,
    height,
    stop,
    // A window manager that is slow to answer: it hears nothing until resumed.
    pauseWindowManager: () => wm.kill("SIGSTOP"),
    resumeWindowManager: () => wm.kill("SIGCONT"),
    // One that dies, and one that starts afterwards.
    async killWindowManager() {
      wm.kill("SIGKILL");
      await once(wm);
    },
    async restartWindowManager() {
      wm = await startWindowManager(display);
    },
  };
}

// Openbox on `display`; resolves once it manages the screen (its check
// window, which one killed before it leaves named on the root, exists).
async function startWindowManager(display) {
  const wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
  let wmOutput = "";
  wm.stdout.on("data", (d) => (wmOutput += d));
  wm.stderr.on("data", (d) => (wmOutput += d));
  const wmClosed = new Promise((resolve) => wm.once("close", resolve));
  try {
    await waitFor(async () => {
      if (wm.exitCode !== null || wm.signalCode !== null) {
        await wmClosed;  // all it printed
        throw new Error(`openbox on ${display} exited with ${wm.exitCode ?? wm.signalCode}: ${wmOutput}`);
      }
      try {
        const check = /window id # (0x[0-9a-f]+)/.exec(x(display, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
        return check && x(display, "xprop", ["-id", check[1], "_NET_WM_NAME"]).includes("Openbox");
      } catch {
        return false;
      }
    }, { timeout: 60000, what: `openbox on ${display}` });
  } catch (e) {
    wm.kill("SIGKILL");
    throw e;
  }
  return wm;
}

function once(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", resolve));
}

// The variables the app sets for its own start only, which whatever it starts
// later must not get unless the user had set them.
export const START_SETTINGS = ["GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES", "JSC_useJIT"];

// A home of its own for the app (its data directory lives there) and a
// recording stand-in for xdg-open first on the search path, which also keeps
// what it saw of START_SETTINGS.
export function makeHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvelin-e2e-"));
  const bin = path.join(dir, "bin");
  const opened = path.join(dir, "opened");
  const environment = path.join(dir, "opener-environment");
  fs.mkdirSync(bin);
  fs.mkdirSync(opened);
  fs.writeFileSync(
    path.join(bin, "xdg-open"),
    `#!/bin/sh\nenv | grep -E '^(${START_SETTINGS.join("|")})=' > "${environment}"\n` +
      `printf '%s' "$1" > "${opened}/$(date +%s%N)-$$"\n`,
    { mode: 0o755 },
  );
  return {
    dir,
    // URLs handed to the opener, in the order they were opened.
    opened() {
      return fs
        .readdirSync(opened)
        .sort()
        .map((f) => fs.readFileSync(path.join(opened, f), "utf8"));
    },
    // START_SETTINGS as the last opener saw them, NAME=value each, sorted.
    openerEnvironment() {
      return fs.readFileSync(environment, "utf8").split("\n").filter(Boolean).sort();
    },
    // Removes the home once nothing runs in it any more: the web view's
    // helper processes outlive the app by a moment and write their caches
    // meanwhile. Never fails the case it cleans up after: what cannot be
    // removed now is said and tried again as the test file ends.
    async remove() {
      const end = Date.now() + 30000;
      let left;
      while ((left = processesWith("HOME", dir)).length > 0 && Date.now() < end) await sleep(50);
      try {
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (e) {
        process.stderr.write(`# could not remove ${dir} (${left.join(", ") || "nothing running in it"}): ${e.message}\n`);
        removeAtExit(dir);
      }
    },
  };
}

const homesLeft = new Set();
function removeAtExit(dir) {
  if (homesLeft.size === 0) {
    process.once("exit", () => {
      for (const left of homesLeft) fs.rmSync(left, { recursive: true, force: true });
    });
  }
  homesLeft.add(dir);
}

// The processes (as "PID name") whose environment has NAME=value.
export function processesWith(name, value) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`${name}=${value}`))
        found.push(`${pid} ${fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim()}`);
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

function runtimeDir(home) {
  const dir = path.join(home.dir, "runtime");
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dir;
}

// The environment of the app run by `home` on `display`: its home, its data,
// cache and config folders, its runtime directory (of its own: an app of an
// earlier test still on its way out must not take this launch for a second
// one of its own) and its stand-ins first on the search path.
export function appEnv(display, home, env = {}) {
  return {
    ...process.env,
    DISPLAY: display,
    HOME: home.dir,
    XDG_DATA_HOME: path.join(home.dir, "data"),
    XDG_CACHE_HOME: path.join(home.dir, "cache"),
    XDG_CONFIG_HOME: path.join(home.dir, "config"),
    XDG_RUNTIME_DIR: runtimeDir(home),
    PATH: `${path.join(home.dir, "bin")}:${process.env.PATH}`,
    ...env,
  };
}

// Starts `bin` on `display` with `home`; resolves once its window is mapped.
export async function startApp(display, home, { bin = BIN, env = {} } = {}) {
  const child = spawn(bin, [], { env: appEnv(display, home, env), stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.resume();
  // Once the app and every process of its that shares its output (the web
  // view's) have ended, and all they wrote has been read.
  const closed = new Promise((resolve) => child.once("close", resolve));
  let window;
  try {
    window = await waitFor(() => {
      if (child.exitCode !== null) throw new Error(`app exited with ${child.exitCode}: ${stderr}`);
      try {
        // Its own window: one of an app that has just quit may linger a moment.
        return x(display, "xdotool", ["search", "--all", "--onlyvisible", "--pid", String(child.pid), "--name", "^Quorvelin$"])
          .trim().split("\n")[0];
      } catch {
        return null;
      }
    }, { timeout: 60000, what: "the Quorvelin window" });
  } catch (e) {
    child.kill("SIGKILL");
    await once(child);
    throw e;
  }
  return {
    child,
    window,
    stderr: () => stderr,
    // Quits the app as a session ending does: SIGTERM, which it takes like its
    // Quit item, so that it ends cleanly (in a sanitizer build, with its leak
    // check). Not quitting, or quitting with anything but 0, fails.
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const patience = 30000;
      child.kill("SIGCONT");
      child.kill("SIGTERM");
      const quit = await Promise.race([once(child).then(() => true), sleep(patience).then(() => false)]);
      if (!quit) {
        child.kill("SIGKILL");
        await once(child);
        throw new Error(`the app did not quit within ${patience} ms of SIGTERM: ${stderr.slice(-4000)}`);
      }
      if (child.exitCode !== 0) {
        throw new Error(`the app quit with ${child.exitCode ?? child.signalCode}: ${stderr.slice(-8000)}`);
      }
    },
    exited: () => once(child),
    closed: () => closed,
  };
}

// The window's inner geometry as the X server sees it.
export function geometry(display, window) {
  const info = x(display, "xwininfo", ["-id", window]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
  };
}

// The frame the window manager drew around the window: left, right, top, bottom.
export function frameExtents(display, window) {
  const out = x(display, "xprop", ["-id", window, "_NET_FRAME_EXTENTS"]);
  const m = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(out);
  return m ? { left: +m[1], right: +m[2], top: +m[3], bottom: +m[4] } : { left: 0, right: 0, top: 0, bottom: 0 };
}

// The centre of the window with its frame, in screen coordinates.
export function frameCentre(display, window) {
  const g = geometry(display, window);
  const f = frameExtents(display, window);
  return {
    x: g.x - f.left + (g.width + f.left + f.right) / 2,
    y: g.y - f.top + (g.height + f.top + f.bottom) / 2,
  };
}

// A screenshot of the whole screen, kept under tests/e2e/screenshots/.
export function screenshot(display, name) {
  const dir = path.join(here, "screenshots");
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  x(display, "import", ["-window", "root", file]);
  return file;
}

// The colour at (x, y) of a screenshot, as [r, g, b] from 0 to 255. Asked
// for channel by channel: ImageMagick names a colour in the space it stored
// the picture in (gray(0) for an all-black screen, percentages at 16 bits).
export function pixel(file, px, py) {
  const channel = (c) => `%[fx:round(255*p{${px},${py}}.${c})]`;
  const out = execFileSync("convert", [file, "-format", ["r", "g", "b"].map(channel).join(","), "info:"], { encoding: "utf8" });
  const m = /^(\d+),(\d+),(\d+)$/.exec(out.trim());
  if (!m) throw new Error(`cannot read pixel (${px}, ${py}) of ${file}: ${out}`);
  return [+m[1], +m[2], +m[3]];
}

// True when two colours differ by at most `tolerance` in every channel.
export function near(a, b, tolerance = 6) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

// A point inside the window, relative to its inner top-left corner.
// The pointer gets there first, so that the page knows what lies under it.
export async function click(display, window, rx, ry, button = 1) {
  const g = geometry(display, window);
  x(display, "xdotool", ["mousemove", "--sync", String(g.x + rx), String(g.y + ry)]);
  await sleep(150);
  x(display, "xdotool", ["click", String(button)]);
}

export function keys(display, ...names) {
  x(display, "xdotool", ["key", "--delay", "60", ...names]);
}
