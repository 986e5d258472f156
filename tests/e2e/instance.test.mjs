// The application as the desktop runs it: one instance per user and display
// (a second launch brings the running window forward and ends, also while
// locked), the window class its desktop entry names, and no process left
// behind once it has quit, with or without a session bus.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import { BUTTON, ENTER, ENTER_EDGE, FREE, GOT_IT, GOT_IT_EDGE, IDLE_BACKGROUND, LOCKED, WITNESS } from "./lock_support.mjs";

const DESKTOP_ENTRY = path.join(h.ROOT, "packaging/linux/app.quorvelin.desktop.desktop");

// Headless, as in CI: no session bus unless a test brings its own.
delete process.env.DBUS_SESSION_BUS_ADDRESS;

let screen;
before(async () => {
  screen = await h.startDisplay();
});
after(async () => {
  await screen?.stop();
});

// ---- launching --------------------------------------------------------------

// One launch of the app by `user`, as a desktop would start it.
function launch(user, env = {}) {
  const child = spawn(h.BIN, [], { env: h.appEnv(screen.display, user, env), stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal)));
  return { child, exited, output: () => output };
}

// A later launch's exit status; one still running after a while is a second
// instance, which is ended and reported.
async function exitOf(launched) {
  const status = await Promise.race([launched.exited, sleep(30000).then(() => "running")]);
  if (status === "running") {
    launched.child.kill("SIGKILL");
    await launched.exited;
    assert.fail("the second launch still runs: a second instance");
  }
  return status;
}

// The shown Quorvelin windows, of one process or of all.
const visibleWindows = (pid) => {
  try {
    const byPid = pid ? ["--all", "--pid", String(pid)] : [];
    return h.x(screen.display, "xdotool", ["search", "--onlyvisible", ...byPid, "--name", "^Quorvelin$"]).trim().split("\n");
  } catch {
    return [];
  }
};

// The first launch, up to its page's idle view (the help of a first run dismissed).
async function startFirst(user, env = {}) {
  const app = launch(user, env);
  try {
    app.window = await h.waitFor(async () => {
      if (app.child.exitCode !== null) throw new Error(`app exited with ${app.child.exitCode}: ${app.output()}`);
      return visibleWindows(app.child.pid)[0];
    }, { timeout: 60000, what: "the Quorvelin window" });
    const view = await h.waitFor(() => (sample(app, GOT_IT_EDGE, BUTTON) && "help") ||
      (sample(app, ENTER_EDGE, BUTTON) && "idle"), { what: "the page" });
    if (view === "help") await h.click(screen.display, app.window, GOT_IT.x, GOT_IT.y);
    await h.waitFor(() => sample(app, ENTER_EDGE, BUTTON), { what: "the idle view" });
  } catch (e) {
    app.child.kill("SIGKILL");
    await app.exited;
    throw e;
  }
  return app;
}

// Quits the app and waits for it to end.
async function quit(app, user, how = "SIGTERM") {
  if (app.child.exitCode === null && app.child.signalCode === null) {
    if (how === "ctrl+q") {
      // As a person would: from the window, with the application menu's shortcut.
      h.x(screen.display, "xdotool", ["windowactivate", "--sync", app.window]);
      h.x(screen.display, "xdotool", ["key", "ctrl+q"]);
    } else {
      app.child.kill(how);
    }
  }
  await app.exited;
}

let shots = 0;
function sample(app, ...pairs) {
  const g = h.geometry(screen.display, app.window);
  const file = h.screenshot(screen.display, `instance-${++shots}`);
  for (let i = 0; i < pairs.length; i += 2) {
    if (!h.near(h.pixel(file, g.x + pairs[i].x, g.y + pairs[i].y), pairs[i + 1], 8)) return false;
  }
  return true;
}

// ---- looking from outside ---------------------------------------------------

// Processes whose environment carries `name=value`, with their command names.
// Waits until no process runs with the user's home (the web view's helpers
// end a moment after the app), and says which ones stay.
async function nothingLeft(user, timeout = 15000) {
  let left = [];
  await h.waitFor(() => (left = h.processesWith("HOME", user.dir)).length === 0, { timeout, what: "no process left" })
    .catch(() => assert.fail(`still running after the app quit: ${left.join(", ")}`));
}

const rootWindowId = (property) => {
  const m = /window id # (0x[0-9a-f]+)/.exec(h.x(screen.display, "xprop", ["-root", property]));
  return m ? parseInt(m[1], 16) : null;
};
const activeWindow = () => rootWindowId("_NET_ACTIVE_WINDOW");
function topWindow() {
  const ids = h.x(screen.display, "xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]).match(/0x[0-9a-f]+/g) || [];
  return ids.length ? parseInt(ids.at(-1), 16) : null;
}

function witness(...args) {
  return execFileSync(WITNESS, args, {
    env: { ...process.env, DISPLAY: screen.display },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

// Another client's window that records the input reaching it.
async function startRecorder() {
  const child = spawn(WITNESS, ["record", "20", "20", "240", "160"], {
    env: { ...process.env, DISPLAY: screen.display },
    stdio: ["pipe", "pipe", "ignore"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const lines = () => out.split("\n").filter(Boolean);
  const id = await h.waitFor(() => lines().find((l) => l.startsWith("ready "))?.split(" ")[1], { what: "the recorder" });
  return {
    id,
    input: () => lines().filter((l) => !l.startsWith("motion") && !l.startsWith("ready")),
    async stop() {
      child.kill("SIGTERM");
      if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once("exit", r));
    },
  };
}

// A method call on the bus at `address`, with its answer as GVariant text.
const busCall = (address, dest, objectPath, method, ...args) =>
  execFileSync("gdbus", ["call", "--address", address, "--dest", dest, "--object-path", objectPath,
    "--method", method, ...args], { encoding: "utf8" });

// The address of the session's accessibility bus, as a screen reader asks for it.
const accessibilityBus = (session) =>
  /'(.+)'/.exec(busCall(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"))[1];

// The processes connected to a bus.
function busPeers(address) {
  const call = (method, ...args) => busCall(address, "org.freedesktop.DBus", "/org/freedesktop/DBus", method, ...args);
  const names = [...call("org.freedesktop.DBus.ListNames").matchAll(/'(:[^']+)'/g)].map((m) => m[1]);
  return names.map((name) => {
    try {
      return Number(/uint32 (\d+)/.exec(call("org.freedesktop.DBus.GetConnectionUnixProcessID", name))[1]);
    } catch {
      return null;  // gone meanwhile
    }
  });
}

async function startSessionBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env: { ...process.env, DISPLAY: screen.display },
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  daemon.stdout.on("data", (d) => (out += d));
  const address = await h.waitFor(() => {
    if (daemon.exitCode !== null) throw new Error("dbus-daemon exited");
    return out.includes("\n") ? out.split("\n")[0] : null;
  }, { what: "the session bus" });
  return {
    address,
    // Ends the bus; what it started for the session (the accessibility bus)
    // ends with it.
    async stop() {
      daemon.kill("SIGTERM");
      if (daemon.exitCode === null) await new Promise((r) => daemon.once("exit", r));
      let left = [];
      await h.waitFor(() => (left = h.processesWith("DBUS_SESSION_BUS_ADDRESS", address)).length === 0, {
        timeout: 10000, what: "the session's services to end",
      }).catch(() => {
        for (const p of left) process.kill(Number(p.split(" ")[0]), "SIGTERM");
      });
    },
  };
}

// ---- tests ------------------------------------------------------------------

test("the window's class is the one the desktop entry names", async () => {
  const user = h.makeHome();
  const app = await startFirst(user);
  try {
    const entry = /^StartupWMClass=(.*)$/m.exec(fs.readFileSync(DESKTOP_ENTRY, "utf8"))[1];
    const wmClass = h.x(screen.display, "xprop", ["-id", app.window, "WM_CLASS"]);
    assert.match(wmClass, new RegExp(`= "${entry}", "${entry}"$`, "m"));
    assert.equal(path.basename(DESKTOP_ENTRY, ".desktop"), entry);
  } finally {
    await quit(app, user);
    await nothingLeft(user);
    await user.remove();
  }
});

for (const { put, away } of [
  { put: "covered by another window", away: () => spawn("xmessage", ["-geometry", "900x700+270+100", "in front"], { env: { ...process.env, DISPLAY: screen.display }, stdio: "ignore" }) },
  { put: "minimised", away: (app) => h.x(screen.display, "xdotool", ["windowminimize", "--sync", app.window]) },
]) {
  test(`a second launch while the window is ${put} brings it forward and starts no second process`, async () => {
    const user = h.makeHome();
    const app = await startFirst(user);
    let other;
    try {
      const window = Number(app.window);
      other = away(app);
      await h.waitFor(() => activeWindow() !== window, { what: "the window put away" });
      const before = h.processesWith("HOME", user.dir);

      const second = launch(user);
      assert.equal(await exitOf(second), 0, second.output());
      await h.waitFor(() => activeWindow() === window && topWindow() === window, { what: "the window in front" });
      assert.match(h.x(screen.display, "xwininfo", ["-id", app.window]), /Map State: IsViewable/);
      assert.deepEqual(visibleWindows(), [app.window]);
      assert.deepEqual(h.processesWith("HOME", user.dir), before, "the same processes as before the second launch");
      h.screenshot(screen.display, `instance-forward-${put.split(" ")[0]}`);
    } finally {
      other?.kill?.("SIGTERM");
      await quit(app, user);
      await nothingLeft(user);
      await user.remove();
    }
  });
}

test("a second launch while locked ends at once: the grab holds, keys stay swallowed, a long press unlocks", async () => {
  const user = h.makeHome();
  const recorder = await startRecorder();
  const app = await startFirst(user);
  try {
    await h.click(screen.display, app.window, ENTER.x, ENTER.y);
    await h.waitFor(() => witness("grabs") === LOCKED, { what: "the lock" });
    // The locked view drawn over the whole screen: its background far from the window's old place.
    const lockedShown = () => h.geometry(screen.display, app.window).width === h.SCREEN.width &&
      sample(app, { x: h.SCREEN.width - 40, y: h.SCREEN.height - 40 }, IDLE_BACKGROUND);
    await h.waitFor(lockedShown, { what: "the locked view over the screen" });
    const before = h.processesWith("HOME", user.dir);

    const second = launch(user);
    assert.equal(await exitOf(second), 0, second.output());
    assert.equal(witness("grabs"), LOCKED);
    assert.ok(lockedShown(), "the locked view stays");
    assert.deepEqual(visibleWindows(), [app.window]);
    assert.deepEqual(h.processesWith("HOME", user.dir), before);
    h.screenshot(screen.display, "instance-locked-after-second-launch");

    // Keys aimed at the other client still reach nobody.
    h.x(screen.display, "xdotool", ["windowfocus", String(parseInt(recorder.id, 16))]);
    h.x(screen.display, "xdotool", ["key", "--delay", "40", "a", "b", "Return"]);
    await sleep(400);
    assert.deepEqual(recorder.input(), []);
    assert.equal(witness("grabs"), LOCKED);

    h.x(screen.display, "xdotool", ["mousedown", "1"]);
    try {
      await h.waitFor(() => witness("grabs") === FREE, { timeout: 20000, what: "the unlock by a long press" });
    } finally {
      h.x(screen.display, "xdotool", ["mouseup", "1"]);
    }
  } finally {
    await quit(app, user);
    await recorder.stop();
    await nothingLeft(user);
    await user.remove();
  }
});

test("a launch after the running instance was killed starts as the instance", async () => {
  const user = h.makeHome();
  const first = await startFirst(user);
  await quit(first, user, "SIGKILL");
  await nothingLeft(user);
  const next = await startFirst(user);
  try {
    assert.deepEqual(visibleWindows(), [next.window]);
  } finally {
    await quit(next, user);
    await nothingLeft(user);
    await user.remove();
  }
});

// Runs `body` on a display of its own: a bus that D-Bus launches for a display
// is found again by every later launch there, which then starts nothing new.
async function onOwnDisplay(body) {
  const shared = screen;
  screen = await h.startDisplay();
  try {
    await body();
  } finally {
    await screen.stop();
    screen = shared;
  }
}

// The files of the instance (its lock and the socket later launches reach it
// by) in `user`'s runtime directory.
const instanceFiles = (user) => fs.readdirSync(path.join(user.dir, "runtime", "app.quorvelin.desktop")).sort();

for (const how of ["SIGTERM", "ctrl+q"]) {
  test(`without a session bus, nothing outlives the app (quit by ${how}): no process, no bus started for it, no file of the instance`, async () => {
    await onOwnDisplay(async () => {
      const user = h.makeHome();
      const app = await startFirst(user);
      try {
        assert.deepEqual(h.processesWith("HOME", user.dir).filter((p) => /dbus|at-spi/.test(p)), []);
        assert.equal(instanceFiles(user).length, 2, `the instance's files: ${instanceFiles(user)}`);
      } finally {
        await quit(app, user, how);
        await nothingLeft(user);
      }
      try {
        assert.equal(app.child.exitCode, 0);
        assert.deepEqual(instanceFiles(user), []);
      } finally {
        await user.remove();
      }
    });
  });
}

test("launches made just as the instance quits start one instance at most, and the next launch finds it or starts as it", async () => {
  for (let round = 0; round < 4; round += 1) {
    const user = h.makeHome();
    const first = await startFirst(user);
    const later = [];
    try {
      first.child.kill("SIGTERM");
      await sleep(round * 150);
      later.push(launch(user), launch(user));
      await first.exited;
      // Each later launch has ended (handed over to the one quitting, or to
      // the other) or shows its window as the instance.
      await h.waitFor(() => later.every((l) => l.child.exitCode !== null || visibleWindows(l.child.pid).length > 0),
        { timeout: 60000, what: "the later launches settled" });
      const running = later.filter((l) => l.child.exitCode === null);
      assert.ok(running.length <= 1, `round ${round}: ${running.length} instances (${later.map((l) => l.output()).join(" | ")})`);
      // One more launch is handed to the instance there is, or is it.
      const next = launch(user);
      if (running.length === 1) {
        assert.equal(await exitOf(next), 0, `round ${round}: ${next.output()}`);
      } else {
        later.push(next);
        await h.waitFor(() => visibleWindows(next.child.pid).length > 0, { timeout: 60000, what: `round ${round}: the next launch's window` });
      }
    } finally {
      for (const l of later) {
        if (l.child.exitCode === null) {
          l.child.kill("SIGTERM");
          await l.exited;
        }
      }
      await nothingLeft(user);
      await user.remove();
    }
  }
});

test("with a session bus the app joins the accessibility bus; without one, it finds the bus its display names", async () => {
  const bus = await startSessionBus();
  const user = h.makeHome();
  const other = h.makeHome();
  try {
    const app = await startFirst(user, { DBUS_SESSION_BUS_ADDRESS: bus.address });
    try {
      // The session's accessibility bus, started through the session bus,
      // has the app among its peers: a screen reader there can read it.
      const a11y = accessibilityBus(bus.address);
      await h.waitFor(() => busPeers(a11y).includes(app.child.pid), { what: "the app on the accessibility bus" });

      // The bus's launcher names it on the display too, where an app started
      // without the session bus finds it.
      const alone = launch(other);
      try {
        await h.waitFor(() => visibleWindows(alone.child.pid).length, { timeout: 60000, what: "the other app's window" });
        await h.waitFor(() => busPeers(a11y).includes(alone.child.pid), { what: "the other app on the accessibility bus" });
      } finally {
        await quit(alone, other);
        await nothingLeft(other);
      }
    } finally {
      await quit(app, user, "ctrl+q");
      await nothingLeft(user);
    }
  } finally {
    await user.remove();
    await other.remove();
    await bus.stop();
    // The display no longer has an accessibility bus.
    h.x(screen.display, "xprop", ["-root", "-remove", "AT_SPI_BUS"]);
  }
});
