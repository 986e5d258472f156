// The way out of a lock when something else goes wrong: the page's web
// process dies or hangs, another window comes over the lock's, another
// client hides the lock's window and takes the keyboard meanwhile, the app
// itself stops answering, the window manager dies, a signal comes. In every
// case the input comes back, checked from another X client.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import {
  CENTRE,
  FREE,
  LOCKED,
  backToItsSize,
  enter,
  grabs,
  idleShown,
  isFullScreen,
  key,
  longPress,
  pointer,
  screen,
  startQuorvelin,
  startRecorder,
  startWitness,
  useLockScreen,
} from "./lock_support.mjs";

useLockScreen();

// The app's web process: its child named after WebKit's web process.
function webProcess(app) {
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/s.exec(stat);
      const parent = Number(rest.split(" ")[1]);
      if (parent === app.child.pid && comm.startsWith("WebKitWebProces")) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Keys typed over the other client reach it: the input is back.
async function inputIsBack(recorder, name = "a", code = 38) {
  recorder.clear();
  await recorder.focus();
  key(name);
  await recorder.waitLine(new RegExp(`^key ${code} up$`), `the key ${name} at the other client`);
  assert.deepEqual(recorder.input(), [`key ${code} down`, `key ${code} up`]);
}

test("the web process killed while locked: the input comes back and the page is loaded again", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    const before = webProcess(app);
    assert.ok(before, "the web process is found");
    process.kill(before, "SIGKILL");
    await h.waitFor(() => grabs() === FREE, { what: "the lock released after the web process died" });
    await inputIsBack(recorder);
    // The window back at its size, with a new web process for the page.
    await backToItsSize(app);
    await h.waitFor(() => {
      const now = webProcess(app);
      return now && now !== before;
    }, { what: "a new web process" });
    // The new page shows its idle view and locks again.
    await h.waitFor(() => idleShown(app), { what: "the idle view of the new page" }).catch((e) => {
      throw new Error(`${e.message}; the window: ${h.screenshot(screen.display, "failsafe-no-idle-view")}`);
    });
    await enter(app);
    await longPress();
  } finally {
    await app.close();
    await recorder.stop();
  }
});

test("the web process stopped while locked: the input comes back, and the page goes on once it answers", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  const web = () => webProcess(app);
  let stopped = null;
  try {
    await enter(app);
    stopped = web();
    process.kill(stopped, "SIGSTOP");
    // A person who wants out holds the button down; keys come too.
    const since = Date.now();
    key("a", "b");
    await longPress();  // resolves once the grab is gone
    t.diagnostic(`input back ${Date.now() - since} ms after the web process stopped`);
    await inputIsBack(recorder);
    process.kill(stopped, "SIGCONT");
    stopped = null;
    // The page hears that the lock ended without it, and works on.
    await backToItsSize(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view after the page answers again" }).catch((e) => {
      const g = h.geometry(screen.display, app.window);
      throw new Error(`${e.message}; the window at ${g.x},${g.y}: ${h.screenshot(screen.display, "failsafe-no-idle-view")}`);
    });
    await enter(app);
    await longPress();
  } finally {
    if (stopped) process.kill(stopped, "SIGCONT");
    await app.close();
    await recorder.stop();
  }
});

for (const kind of ["an override-redirect window", "a managed window it activates"]) {
  test(`${kind} over the centre while locked: a held press still unlocks`, async () => {
    const app = await startQuorvelin();
    let cover = null;
    try {
      await enter(app);
      const [cx, cy] = CENTRE;
      if (kind.startsWith("an override")) {
        // Stacked over everything the window manager manages.
        cover = startWitness("record", String(cx - 150), String(cy - 100), "300", "200");
        await cover.waitLine(/^ready /, "the covering window");
      } else {
        cover = startWitness("cover", String(cx - 150), String(cy - 100), "300", "200");
        const id = (await cover.waitLine(/^ready /, "the covering window")).split(" ")[1];
        h.x(screen.display, "xdotool", ["windowactivate", String(parseInt(id, 16))]);
        // The lock's window is put over it again.
        await h.waitFor(() => {
          const stacking = h.x(screen.display, "xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]);
          const ids = stacking.split("#")[1].split(",").map((v) => parseInt(v, 16));
          return ids.at(-1) === parseInt(app.window, 10);
        }, { what: "the lock's window on top again" });
      }
      assert.equal(grabs(), LOCKED);
      assert.deepEqual(pointer(), CENTRE);
      await longPress();
      await backToItsSize(app);
    } finally {
      await cover?.stop();
      await app.close();
    }
  });
}

// Another client hides the locked window and grabs the keyboard in the gap,
// which the X server allows: the keys typed while it holds its grab are its
// own, and nothing else leaks.
for (const hide of ["minimize", "unmap"]) {
  test(`hidden (${hide}) by a client that grabs in the gap: the grab comes back full screen when it lets go`, async (t) => {
    const recorder = await startRecorder();
    const app = await startQuorvelin();
    try {
      await enter(app);
      const thief = startWitness("hide-and-grab", `0x${Number(app.window).toString(16)}`, hide, "1500");
      const held = await thief.waitLine(/^(held after \d+|refused)$/, "the other client's try");
      if (held === "refused") {
        // The lock took its grab back before the other client got one in.
        t.diagnostic("the other client never got the keyboard");
      } else {
        key("a", "b", "c");
        await thief.waitLine(/^released$/, "the other client letting go");
        const stolen = thief.lines().filter((l) => l.startsWith("key "));
        t.diagnostic(`other client ${held}; keys it took while it held the grab: ${stolen.length / 2}`);
      }
      await h.waitFor(() => grabs() === LOCKED, { what: "the grab taken back" });
      await h.waitFor(() => isFullScreen(app), { what: "the window full screen again" });
      await h.waitFor(() => pointer().join() === CENTRE.join(), { what: "the pointer at the centre" });
      recorder.clear();
      await recorder.focus();
      key("x", "y");
      await sleep(500);
      assert.deepEqual(recorder.input(), [], "nothing reaches another client once the grab is back");
      await longPress();
      await backToItsSize(app);
      await thief.stop();
    } finally {
      await app.close();
      await recorder.stop();
    }
  });
}

test("hidden by a client that keeps the keyboard: the lock ends cleanly and the page goes back to idle", async () => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    const thief = startWitness("hide-and-grab", `0x${Number(app.window).toString(16)}`, "unmap", "8000");
    assert.match(await thief.waitLine(/^(held after \d+|refused)$/, "the other client's grab"), /^held/);
    // The lock gives up on its own while the other client still holds on:
    // the window is back, at its size, showing the idle view, and the
    // pointer is free.
    await backToItsSize(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view after the lock gave up" });
    await thief.waitLine(/^released$/, "the other client letting go");
    assert.equal(grabs(), FREE);
    await inputIsBack(recorder);
    await thief.stop();
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// ---- the program itself stops answering ---------------------------------------

// The main loop of a locked app stops turning: its watcher ends it, and the X
// server ends its grab with it. Its web view's helpers and the watcher go too.
async function endedByItsWatcher(t, app, recorder, since) {
  await h.waitFor(() => grabs() === FREE, { timeout: 15000, what: "the grab gone after the app stopped answering" });
  t.diagnostic(`input back ${Date.now() - since} ms after the main loop stopped`);
  await inputIsBack(recorder);
  await app.exited();
  assert.equal(app.child.signalCode, "SIGKILL", "ended by its watcher");
  assert.match(app.stderr(), /stopped answering while locked/);
}

test("the app stopped (SIGSTOP) while locked: its watcher ends it, and the input comes back", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    const since = Date.now();
    app.child.kill("SIGSTOP");
    await endedByItsWatcher(t, app, recorder, since);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// A debugger makes the main thread sleep inside the app while the app's
// other threads run on: a deadlock or an endless loop of the main loop.
test("the app's main loop blocked while its other threads run: its watcher ends it", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  let debugger_ = null;
  try {
    await enter(app);
    const since = Date.now();
    debugger_ = spawn("gdb", ["-p", String(app.child.pid), "-batch", "-nx", "-ex", "call (unsigned int)sleep(60)"], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let said = "";
    debugger_.stdout.on("data", (d) => (said += d));
    debugger_.stderr.on("data", (d) => (said += d));
    await endedByItsWatcher(t, app, recorder, since).catch((e) => {
      throw new Error(`${e.message}; gdb said: ${said.slice(-2000)}`);
    });
  } finally {
    debugger_?.kill("SIGKILL");
    await app.close();
    await recorder.stop();
  }
});

// The app's watcher, the child it names "quorvelin-watch".
function watcherOf(app) {
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/s.exec(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
      const [state, parent] = rest.split(" ");
      if (Number(parent) === app.child.pid && comm === "quorvelin-watch" && state !== "Z") return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Still in the process table: running, or a zombie nobody reaped.
const exists = (pid) => fs.existsSync(`/proc/${pid}`);

test("the watcher killed while locked: the lock ends by itself, and the next lock has a new watcher that still ends a stopped app", async (t) => {
  const recorder = await startRecorder();
  const app = await startQuorvelin();
  try {
    await enter(app);
    const first = watcherOf(app);
    assert.ok(first, "the app has a watcher");
    process.kill(first, "SIGKILL");
    await h.waitFor(() => grabs() === FREE, { what: "the lock released after its watcher died" });
    await inputIsBack(recorder);
    // The page heard that the lock ended without it.
    await backToItsSize(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view after the watcher died" });
    await h.waitFor(() => !exists(first), { what: "the dead watcher reaped" });
    const second = await h.waitFor(() => watcherOf(app), { what: "a new watcher" });
    assert.notEqual(second, first);
    assert.match(app.stderr(), /watcher was ended by signal 9/);

    await enter(app);
    assert.equal(watcherOf(app), second, "the lock is watched by the new watcher");
    const since = Date.now();
    app.child.kill("SIGSTOP");
    await endedByItsWatcher(t, app, recorder, since);
  } finally {
    await app.close();
    await recorder.stop();
  }
});

// Locked for longer than the watcher waits, with two busy loops beside the
// app: a main loop that turns is never taken for a stuck one.
test("a locked app on a busy machine is left alone by its watcher", async () => {
  const busy = [0, 1].map(() => spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
  const app = await startQuorvelin();
  try {
    await enter(app);
    await sleep(8000);
    assert.equal(app.child.exitCode, null, "still running");
    assert.equal(grabs(), LOCKED);
    await longPress();
    await backToItsSize(app);
  } finally {
    for (const b of busy) b.kill("SIGKILL");
    await app.close();
  }
});

// ---- the window manager dies ----------------------------------------------------

const wmState = (app) => h.x(screen.display, "xprop", ["-id", app.window, "_NET_WM_STATE"]);

test("the window manager killed while locked: the unlock gives the window back as it was, also to the next one", async () => {
  const app = await startQuorvelin();
  let cover = null;
  try {
    await enter(app);
    await screen.killWindowManager();
    await longPress();
    // Back at its size, with its menu bar, and marked neither full screen
    // nor above the others, though nobody answered the request to leave.
    await backToItsSize(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view without a window manager" }).catch((e) => {
      throw new Error(`${e.message}; the screen: ${h.screenshot(screen.display, "failsafe-no-wm-idle")}`);
    });
    assert.doesNotMatch(wmState(app), /FULLSCREEN|ABOVE/);

    // A window manager that starts now finds an ordinary window: another
    // window activated goes over it and gets the keyboard.
    await screen.restartWindowManager();
    await backToItsSize(app);
    assert.doesNotMatch(wmState(app), /FULLSCREEN|ABOVE/);
    cover = startWitness("cover", "500", "300", "300", "200");
    const id = parseInt((await cover.waitLine(/^ready /, "the other window")).split(" ")[1], 16);
    h.x(screen.display, "xdotool", ["windowactivate", String(id)]);
    await h.waitFor(() => {
      const stacking = h.x(screen.display, "xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]);
      return stacking.split("#")[1].split(",").map((v) => parseInt(v, 16)).at(-1) === id;
    }, { what: "the other window on top" }).catch((e) => {
      throw new Error(`${e.message}; the screen: ${h.screenshot(screen.display, "failsafe-not-on-top")}`);
    });
    assert.equal(parseInt(h.x(screen.display, "xdotool", ["getactivewindow"]).trim(), 10), id);
    // And the app locks and unlocks as usual under it.
    await enter(app);
    await longPress();
    await backToItsSize(app);
  } finally {
    await cover?.stop();
    await app.close();
  }
});

// ---- signals ---------------------------------------------------------------------

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} while locked quits cleanly and gives the input back`, async () => {
    const recorder = await startRecorder();
    const app = await startQuorvelin();
    try {
      await enter(app);
      app.child.kill(signal);
      await app.exited();
      assert.equal(app.child.exitCode, 0, `ended with ${app.child.exitCode ?? app.child.signalCode}`);
      assert.equal(grabs(), FREE);
      await inputIsBack(recorder);
    } finally {
      await app.close();
      await recorder.stop();
    }
  });
}

test("a second SIGTERM on the way out does not change the clean quit", async () => {
  for (let round = 0; round < 3; round += 1) {
    const app = await startQuorvelin();
    try {
      app.child.kill("SIGTERM");
      app.child.kill("SIGTERM");
      await sleep(round * 50);
      app.child.kill("SIGTERM");
      await app.exited();
      assert.equal(app.child.exitCode, 0, `round ${round}: ended with ${app.child.exitCode ?? app.child.signalCode}`);
    } finally {
      await app.close();
    }
  }
});

for (const signal of ["SIGUSR1", "SIGUSR2"]) {
  test(`${signal} while locked is ignored: the lock holds and ends as usual`, async () => {
    const app = await startQuorvelin();
    try {
      await enter(app);
      app.child.kill(signal);
      await sleep(2000);  // the crash it caused came about a second later
      assert.equal(app.child.exitCode, null, `ended with ${app.child.signalCode}`);
      assert.equal(grabs(), LOCKED);
      await longPress();
      await backToItsSize(app);
    } finally {
      await app.close();
    }
  });
}
