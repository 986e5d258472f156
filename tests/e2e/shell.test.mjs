// The real application and its shell under a virtual X server: the window,
// the page served from the compiled-in table, the bridge, events from the
// menu and local storage across runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";

const IDLE_BACKGROUND = [0x17, 0x3f, 0x5f];
const SITE = process.env.QUORVELIN_SITE || "https://quorvelin.app";

let screen;
before(async () => {
  screen = await h.startDisplay();
});
after(async () => {
  await screen?.stop();
});

function decode(url) {
  const m = /^https:\/\/probe\.invalid\/([\w-]+)\?(.*)$/.exec(url);
  assert.ok(m, `not a probe report: ${url}`);
  return { kind: m[1], value: JSON.parse(decodeURIComponent(m[2])) };
}

async function reports(home, kind, count = 1) {
  return h.waitFor(() => {
    const found = home.opened().filter((u) => u.startsWith("https://probe.invalid/")).map(decode).filter((r) => r.kind === kind);
    return found.length >= count ? found : null;
  }, { what: `${count} ${kind} report(s)` });
}

// Opens the menu bar from the keyboard and picks an item: the menus are
// "Quorvelin", "Edit", "Help".
function pickMenu(window, menuSteps, itemSteps) {
  h.x(screen.display, "xdotool", ["windowactivate", "--sync", window]);
  h.keys(screen.display, "F10", ...menuSteps, ...itemSteps, "Return");
}

// The page has 400 x 460; the menu bar above it takes this much more.
const MENU_BAR = 25;

test("the window is titled Quorvelin, 400 x 460 for the page under its menu bar, centred and not resizable", async () => {
  const home = h.makeHome();
  const app = await h.startApp(screen.display, home);
  try {
    // Its whole size comes with the menu bar, just after it is first shown.
    const g = await h.waitFor(() => {
      const g = h.geometry(screen.display, app.window);
      return g.width === 400 && g.height === 460 + MENU_BAR ? g : null;
    }, { what: "the window's size" });
    assert.equal(g.width, 400);
    assert.equal(g.height, 460 + MENU_BAR);
    assert.equal(h.x(screen.display, "xdotool", ["getwindowname", app.window]).trim(), "Quorvelin");

    // Centred as a whole once the window manager has framed it, which a slow
    // (sanitizer) build reaches a moment after the size.
    const centred = (c) => Math.abs(c.x - h.SCREEN.width / 2) <= 1 && Math.abs(c.y - h.SCREEN.height / 2) <= 1;
    let centre;
    await h.waitFor(() => centred((centre = h.frameCentre(screen.display, app.window))), { timeout: 5000, what: "the centred frame" })
      .catch(() => assert.fail(`centre ${centre.x}, ${centre.y}`));

    // The size hints pin the window: the user cannot drag it larger or smaller.
    const hints = h.x(screen.display, "xprop", ["-id", app.window, "WM_NORMAL_HINTS"]);
    assert.match(hints, new RegExp(`minimum size: 400 by ${460 + MENU_BAR}`));
    assert.match(hints, new RegExp(`maximum size: 400 by ${460 + MENU_BAR}`));
  } finally {
    await app.stop();
    await home.remove();
  }
});

test("the page comes from the compiled-in table: help on first run, remembered after a restart; Support opens in the environment as it was", async () => {
  const home = h.makeHome();
  let app;
  try {
    app = await h.startApp(screen.display, home);
    const corner = () => {
      const g = h.geometry(screen.display, app.window);
      return h.pixel(h.screenshot(screen.display, "first-run"), g.x + 8, g.y + g.height - 8);
    };
    // The help overlay darkens the idle view's background on first run.
    await h.waitFor(() => {
      const c = corner();
      return !h.near(c, IDLE_BACKGROUND) && c.some((v) => v > 0);
    }, { what: "the help overlay" });
    // Dismissed by its backdrop. A slow (sanitizer) build may not have the
    // overlay listening yet when it first shows: clicked again, as a person
    // would, while it stays.
    let clicks = 0;
    await h.waitFor(async () => {
      if (h.near(corner(), IDLE_BACKGROUND)) return true;
      if (clicks++ % 20 === 0) await h.click(screen.display, app.window, 8, 452);
      return false;
    }, { what: "the idle view" });
    await app.stop();

    // This run has one of the start-up settings set by the user.
    app = await h.startApp(screen.display, home, { env: { JSC_useJIT: "true" } });
    // Give the page time to paint, then make sure it is the idle view that shows.
    await h.waitFor(() => h.near(corner(), IDLE_BACKGROUND), { what: "the idle view after a restart" });
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(h.near(corner(), IDLE_BACKGROUND), "help came back after a restart");

    // "How to Use" in the Help menu brings it back.
    pickMenu(app.window, ["Left"], ["Down"]);
    await h.waitFor(() => !h.near(corner(), IDLE_BACKGROUND), { what: "help from the menu" });

    // "Support" opens the support page with the system opener.
    pickMenu(app.window, ["Left"], ["Down", "Down"]);
    await h.waitFor(() => home.opened().includes(`${SITE}/support#macos`), { what: "the support page" });
    // The opener gets the environment as it was: the user's setting kept,
    // none of those the app set for its own start.
    assert.deepEqual(home.openerEnvironment(), ["JSC_useJIT=true"]);
  } finally {
    await app?.stop();
    await home.remove();
  }
});

// A healthy start says nothing: standard error is for start-up failures.
// Read until the web view's processes, which write to it too, have ended.
for (const how of ["SIGTERM", "ctrl+q"]) {
  test(`a clean start, shown page and quit (by ${how}) write nothing on standard error`, async () => {
    const home = h.makeHome();
    const app = await h.startApp(screen.display, home);
    try {
      const corner = () => {
        const g = h.geometry(screen.display, app.window);
        return h.pixel(h.screenshot(screen.display, "quiet-start"), g.x + 8, g.y + g.height - 8);
      };
      // The page is drawn (help over the idle view on a first run): its web
      // process, like the app and the network process, has started its
      // JavaScript engine.
      await h.waitFor(() => {
        const c = corner();
        return !h.near(c, IDLE_BACKGROUND) && c.some((v) => v > 0);
      }, { what: "the page" });
      if (how === "ctrl+q") {
        h.x(screen.display, "xdotool", ["windowactivate", "--sync", app.window]);
        h.keys(screen.display, "ctrl+q");
        await app.exited();
        assert.equal(app.child.exitCode, 0);
      } else {
        await app.stop();
      }
      await app.closed();
      assert.equal(app.stderr(), "");
    } finally {
      await app.stop();
      await home.remove();
    }
  });
}

test("the bridge from inside the web view: commands, grant, events and bad messages", async () => {
  const home = h.makeHome();
  const app = await h.startApp(screen.display, home, { bin: h.PROBE_BIN });
  try {
    const [{ value: r }] = await reports(home, "result");
    assert.equal(r.bridge, true);
    assert.deepEqual(r.version, { ok: true, value: "1.0.1" });
    assert.deepEqual(r.name, { ok: true, value: "Quorvelin" });
    assert.deepEqual(r.diag, { ok: true, value: false });
    assert.deepEqual(r.menuVisible, { ok: true, value: null });
    // The page keeps its whole area; the window grows and shrinks by the bar.
    assert.deepEqual(r.menuBar, { withMenu: 460, withoutMenu: 460, restored: 460 });
    assert.deepEqual(r.center, { ok: true, value: null });
    assert.deepEqual(r.innerSize, { ok: true, value: { width: 400, height: 460 + MENU_BAR } });

    // Names outside the command table, in any case, are the shell's not-found error.
    assert.equal(r.unknown.ok, false);
    assert.match(r.unknown.error, /no_such_command.*not found/);
    assert.match(r.wrongCase.error, /Lock.*not found/);
    // Argument errors name the argument and the command.
    assert.match(r.missingArg.error, /`url`.*`open_url`/);
    assert.match(r.wrongType.error, /`visible`.*`set_menu_visible`/);

    // Operations outside the grant are refused by name and change nothing.
    for (const [key, op] of [["setSize", "window:set_size"], ["minimize", "window:minimize"],
      ["close", "window:close"], ["setPosition", "window:set_position"]]) {
      assert.equal(r[key].ok, false, key);
      assert.ok(r[key].error.includes(op), r[key].error);
    }
    const g = h.geometry(screen.display, app.window);
    assert.deepEqual([g.width, g.height], [400, 460 + MENU_BAR]);
    assert.equal(app.child.exitCode, null, "the window was closed");

    // Garbage posted straight to the message channel did no harm.
    assert.deepEqual(r.afterGarbage, { ok: true, value: false });
    // An event emitted through the native side reached the listener intact.
    assert.deepEqual(r.echo, { ok: true, value: { n: 1, text: "h\u00e9llo \u2028" } });
    // Nesting at the limit went through and came back as an event; one level
    // past it, and messages too large or not well-formed, were answered with why.
    assert.deepEqual(r.deepAtLimit, { ok: true, value: null });
    assert.deepEqual(r.deepPastLimit, { ok: false, error: "invalid message: nested deeper than 128 levels" });
    assert.deepEqual(r.deepSeen, [126]);
    assert.equal(r.deepFarPast.ok, false);
    assert.deepEqual(r.tooLarge, { ok: false, error: "invalid message: larger than 1048576 bytes" });
    assert.deepEqual(r.loneSurrogate, { ok: false, error: "invalid message: not well-formed JSON" });
    assert.deepEqual(r.afterRefusals, { ok: true, value: false });
    assert.equal(r.runs, 1);
    // Navigation away and new windows were refused: the probe is still the page.
    assert.equal(r.newWindow, null);
    assert.equal(r.location, "quorvelin://localhost/index.html");
    assert.equal(r.frame, "about:blank");

    // Menu items that talk to the page.
    pickMenu(app.window, ["Left"], ["Down"]);
    const [help] = await reports(home, "show-help");
    assert.equal(help.value, null);
    pickMenu(app.window, [], ["Down"]);
    const [about] = await reports(home, "show-about");
    assert.equal(about.value, null);
  } finally {
    await app.stop();
  }
  // Local storage outlasts the process.
  const again = await h.startApp(screen.display, home, { bin: h.PROBE_BIN });
  try {
    const results = await reports(home, "result", 2);
    assert.equal(results[1].value.runs, 2);
  } finally {
    await again.stop();
    await home.remove();
  }
});
