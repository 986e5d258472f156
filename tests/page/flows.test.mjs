// The flows of the main view and their failures: entering, the permission
// view and its retry, the long-press exit, auto-unlock and teardown.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, QPage, assetPath, checkAndClose } from "./support/harness.mjs";

const ENTER_MAC = ["window.setAlwaysOnTop(true)", "window.setSimpleFullscreen(true)"];
const LEAVE_MAC = ["window.setSimpleFullscreen(false)", "window.setAlwaysOnTop(false)"];
const ENTER_LINUX = ["window.setFullscreen(true)", 'set_menu_visible {"visible":false}'];
const LEAVE_LINUX = ["window.setFullscreen(false)", 'set_menu_visible {"visible":true}'];
const ENTER_WINDOWS = ['set_menu_visible {"visible":false}', ...ENTER_MAC];

let browser;
let q;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });
afterEach(async () => {
  await checkAndClose(q);
  q = null;
});

// Records every time the idle view's main button is put into the page.
async function watchForIdleButton() {
  await q.page.evaluate(() => {
    window.__idleSeen = 0;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.textContent === "Enter Quorvelin") window.__idleSeen += 1;
        }
      }
    }).observe(document.getElementById("root"), { childList: true, subtree: true });
  });
}

describe("entering", () => {
  it("shows the title in every view", async () => {
    q = await QPage.open(browser, { queued: { lock: [{ value: "no_permission" }, { value: "ok" }] } });
    const titles = [];
    const title = () => q.page.$$eval("h1.title", (n) => n.map((h) => h.textContent));
    titles.push(await title());
    await q.clickButton("Enter Quorvelin");
    titles.push(await title());
    await q.focusWindow();
    titles.push(await title());
    assert.deepEqual(titles, [["Quorvelin"], ["Quorvelin"], ["Quorvelin"]]);
  });

  it("stays idle until lock has answered", async () => {
    q = await QPage.open(browser, { queued: { lock: [{ hold: true }] } });
    await q.clickButton("Enter Quorvelin");
    await q.advance(1000);
    assert.equal(await q.view(), "idle");
    assert.deepEqual(await q.actions(), ["lock"]);
    await q.release("lock", { value: "ok" });
    assert.equal(await q.view(), "locked");
    await q.frame();
    assert.deepEqual(await q.actions(), ENTER_MAC);
  });

  it("waits for each window operation before the next", async () => {
    q = await QPage.open(browser, { queued: { "window.setAlwaysOnTop": [{ hold: true }] } });
    await q.clickButton("Enter Quorvelin");
    await q.frame();
    assert.deepEqual(await q.actions(), ["lock", "window.setAlwaysOnTop(true)"]);
    await q.release("window.setAlwaysOnTop", { value: null });
    assert.deepEqual(await q.actions(), ["window.setSimpleFullscreen(true)"]);
  });

  const windowFailures = [
    { platform: "macOS", op: "window.setAlwaysOnTop", sent: ["lock", ENTER_MAC[0]] },
    { platform: "Windows", op: "set_menu_visible", sent: ["lock", ENTER_WINDOWS[0]] },
  ];
  for (const { platform, op, sent } of windowFailures) {
    it(`${platform}: a failed window step after "ok" skips the rest and stays locked`, async () => {
      q = await QPage.open(browser, { platform, queued: { [op]: [{ error: "refused" }] } });
      await q.clickButton("Enter Quorvelin");
      await q.frame();
      await q.advance(100);
      assert.deepEqual(await q.actions(), sent);
      assert.equal(await q.view(), "locked");
    });
  }

  const refusals = [
    { platform: "macOS", sent: ["lock"] },
    { platform: "Windows", sent: ["lock"] },
    { platform: "Linux", sent: [...ENTER_LINUX, "lock", ...LEAVE_LINUX] },
    { platform: "other", sent: ["lock"] },
  ];
  for (const { platform, sent } of refusals) {
    it(`${platform}: "no_permission" shows the permission view`, async () => {
      q = await QPage.open(browser, { platform, queued: { lock: [{ value: "no_permission" }] } });
      await q.clickButton("Enter Quorvelin");
      await q.frame();
      assert.deepEqual(await q.actions(), sent);
      assert.equal(await q.view(), "permission");
      assert.equal(await q.containerClass(), "container");
      const shown = await q.page.$$eval("#root > .container > *", (nodes) => nodes.map((n) => [n.tagName, n.className, n.textContent]));
      assert.deepEqual(shown, [
        ["H1", "title", "Quorvelin"],
        ["P", "permission-msg", "Accessibility permission is required."],
        ["BUTTON", "cta-button", "Open Settings"],
      ]);
      assert.equal(await q.text(".cta-button > .label"), "Open Settings");
    });
  }

  it('macOS: "secure_input" says another app holds the keyboard, and Try Again locks once it is let go', async () => {
    q = await QPage.open(browser, {
      platform: "macOS",
      queued: { lock: [{ value: "secure_input" }, { value: "secure_input" }, { value: "ok" }] },
    });
    await q.clickButton("Enter Quorvelin");
    await q.frame();
    assert.deepEqual(await q.actions(), ["lock"]);
    const shown = async () => q.page.$$eval("#root > .container > *", (nodes) => nodes.map((n) => [n.tagName, n.className, n.textContent]));
    const secureView = [
      ["H1", "title", "Quorvelin"],
      ["P", "permission-msg", "Another app is using Secure Keyboard Entry, so keys cannot be blocked. " +
        "Close its password field or turn Secure Keyboard Entry off, then try again."],
      ["BUTTON", "cta-button", "Try Again"],
    ];
    assert.deepEqual(await shown(), secureView, "not the Accessibility view: the permission is not what is missing");

    await q.clickButton("Try Again");
    assert.deepEqual(await q.actions(), ["lock"]);
    assert.deepEqual(await shown(), secureView, "still held: nothing changes");

    await q.clickButton("Try Again");
    assert.deepEqual(await q.actions(), ["lock"]);
    assert.equal(await q.view(), "locked");
    await q.frame();
    assert.deepEqual(await q.actions(), ENTER_MAC);
  });

  it('macOS: a refusal that turns from "secure_input" to "no_permission" shows the permission view', async () => {
    q = await QPage.open(browser, {
      platform: "macOS",
      queued: { lock: [{ value: "secure_input" }, { value: "no_permission" }] },
    });
    await q.clickButton("Enter Quorvelin");
    await q.actions();
    await q.focusWindow();
    assert.deepEqual(await q.actions(), ["lock"]);
    assert.equal(await q.text(".permission-msg"), "Accessibility permission is required.");
  });

  it("Linux: the permission view waits until full screen has been left", async () => {
    q = await QPage.open(browser, {
      platform: "Linux",
      queued: { lock: [{ value: "no_permission" }], "window.setFullscreen": [{ value: null }, { hold: true }] },
    });
    await q.clickButton("Enter Quorvelin");
    assert.deepEqual(await q.actions(), [...ENTER_LINUX, "lock", LEAVE_LINUX[0]]);
    assert.equal(await q.view(), "idle");
    await q.release("window.setFullscreen", { value: null });
    assert.deepEqual(await q.actions(), [LEAVE_LINUX[1]]);
    assert.equal(await q.view(), "permission");
  });

  const lockErrors = [
    { platform: "macOS", sent: ["lock"] },
    { platform: "Linux", sent: [...ENTER_LINUX, "lock"] },
  ];
  for (const { platform, sent } of lockErrors) {
    it(`${platform}: lock failing with an error leaves the view idle`, async () => {
      q = await QPage.open(browser, { platform, queued: { lock: [{ error: "shell refused" }] } });
      await q.clickButton("Enter Quorvelin");
      await q.advance(100);
      assert.deepEqual(await q.actions(), sent, "Linux stays in full screen");
      assert.equal(await q.view(), "idle");
      assert.equal(await q.containerClass(), "container");
      await q.focusWindow();
      assert.deepEqual(await q.actions(), [], "no retry on focus from the idle view");
    });
  }

  it("Linux: entering full screen failing stops the flow before lock", async () => {
    q = await QPage.open(browser, { platform: "Linux", queued: { "window.setFullscreen": [{ error: "no" }] } });
    await q.clickButton("Enter Quorvelin");
    await q.advance(100);
    assert.deepEqual(await q.actions(), [ENTER_LINUX[0]]);
    assert.equal(await q.view(), "idle");
  });

  it("a second click before the answer sends a second lock", async () => {
    q = await QPage.open(browser, { queued: { lock: [{ hold: true }, { hold: true }] } });
    await q.clickButton("Enter Quorvelin");
    await q.clickButton("Enter Quorvelin");
    assert.deepEqual(await q.actions(), ["lock", "lock"]);
    await q.release("lock", { value: "ok" });
    await q.release("lock", { value: "ok" });
    await q.frame();
    assert.deepEqual(await q.actions(), [...ENTER_MAC, ...ENTER_MAC]);
    assert.equal(await q.view(), "locked");
  });
});

describe("permission view", () => {
  it("opens the settings and changes nothing, even when that fails", async () => {
    q = await QPage.open(browser, {
      queued: { lock: [{ value: "no_permission" }], open_accessibility_settings: [{ value: null }, { error: "x" }] },
    });
    await q.clickButton("Enter Quorvelin");
    await q.actions();
    await q.clickButton("Open Settings");
    await q.clickButton("Open Settings");
    await q.advance(100);
    assert.deepEqual(await q.actions(), ["open_accessibility_settings", "open_accessibility_settings"]);
    assert.equal(await q.view(), "permission");
  });

  const retries = [
    { platform: "macOS", enter: ENTER_MAC },
    { platform: "Windows", enter: ENTER_WINDOWS },
    { platform: "Linux", enter: ENTER_LINUX },
    { platform: "other", enter: ENTER_MAC },
  ];
  for (const { platform, enter } of retries) {
    it(`${platform}: focus retries lock and goes straight to the locked view on "ok"`, async () => {
      q = await QPage.open(browser, {
        platform,
        queued: { lock: [{ value: "no_permission" }, { value: "no_permission" }, { error: "gone" }, { value: "ok" }] },
      });
      await q.clickButton("Enter Quorvelin");
      await q.frame();
      await q.actions();
      await watchForIdleButton();

      await q.focusWindow();
      await q.focusWindow();
      assert.deepEqual(await q.actions(), ["lock", "lock"]);
      assert.equal(await q.view(), "permission", "a refusal and an error change nothing");

      await q.focusWindow();
      assert.deepEqual(await q.actions(), ["lock"]);
      assert.equal(await q.view(), "locked");
      await q.frame();
      assert.deepEqual(await q.actions(), enter, "lock window mode entered at the next frame");
      assert.equal(await q.page.evaluate(() => window.__idleSeen), 0, "the idle view never came back in between");

      await q.focusWindow();
      assert.deepEqual(await q.actions(), [], "the focus listener is gone");
    });
  }

  it("every focus event sends its own lock while earlier ones are under way", async () => {
    q = await QPage.open(browser, {
      queued: { lock: [{ value: "no_permission" }, { hold: true }, { hold: true }] },
    });
    await q.clickButton("Enter Quorvelin");
    await q.actions();
    await q.focusWindow();
    await q.focusWindow();
    assert.deepEqual(await q.actions(), ["lock", "lock"]);
    await q.release("lock", { value: "no_permission" });
    assert.equal(await q.view(), "permission");
    await q.release("lock", { value: "ok" });
    assert.equal(await q.view(), "locked");
  });
});

describe("long press", () => {
  it("fills with the wall clock and empties at once when released early", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.pressDown();
    const seen = [];
    for (let i = 0; i < 4; i++) {
      if (i > 0) await q.advance(500);
      seen.push(await q.fill());
    }
    assert.equal(seen[0], 0);
    for (let i = 1; i < seen.length; i++) {
      assert.ok(seen[i] > i * 0.25 - 0.01 && seen[i] <= i * 0.25, `fill after ${i * 500} ms: ${seen[i]}`);
    }
    await q.advance(480);
    const late = await q.fill();
    assert.ok(late > 0.98 && late < 1, `fill 20 ms before the end: ${late}`);
    await q.pressUp();
    assert.equal(await q.fill(), 0);
    await q.advance(3000);
    assert.deepEqual(await q.actions(), [], "nothing else happens");
    assert.equal(await q.view(), "locked");

    await q.pressDown();
    await q.advance(100);
    const restarted = await q.fill();
    assert.ok(restarted > 0.04 && restarted <= 0.05, `the next press starts from 0: ${restarted}`);
  });

  it("counts from the clock, not from frames, when frames are late", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.pressDown();
    // The first frame after the press comes 1.5 s late.
    await q.page.clock.fastForward(1500);
    await q.settle();
    const fill = await q.fill();
    assert.ok(Math.abs(fill - 0.75) < 0.002, `fill after a 1.5 s stall: ${fill}`);
  });

  it("a pointer leaving the container cancels the press", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.pressDown();
    await q.advance(1000);
    await q.page.evaluate(() => {
      document.querySelector(".container").dispatchEvent(new MouseEvent("mouseleave"));
    });
    await q.settle();
    assert.equal(await q.fill(), 0);
    await q.advance(2000);
    assert.deepEqual(await q.actions(), []);
  });

  it("counts a right-button press and suppresses the context menu only while locked", async () => {
    q = await QPage.open(browser);
    await q.page.evaluate(() => {
      window.__menus = [];
      window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
    });
    await q.page.mouse.click(20, 20, { button: "right" });
    await q.lockFromIdle();
    await q.pressDown({ button: "right" });
    await q.advance(1000);
    assert.ok(await q.fill() > 0.49);
    await q.advance(1100);
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "unlock"]);
    await q.pressUp({ button: "right" });
    await q.page.mouse.click(20, 20, { button: "right" });
    assert.deepEqual(await q.page.evaluate(() => window.__menus), [false, true, false],
      "idle: not suppressed; locked: suppressed; idle again: not suppressed");
  });

  it("a press on an overlay counts toward the exit", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.emit("show-help");
    await q.emit("show-about");
    const dialog = await q.page.locator(".about-dialog").boundingBox();
    await q.pressDown({ x: dialog.x + 10, y: dialog.y + 10 });
    await q.advance(2100);
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "unlock"]);
    assert.equal(await q.view(), "idle");
  });

  it("holds the fill full until leaving and unlock have both completed", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.answer("window.setSimpleFullscreen", { hold: true });
    await q.answer("unlock", { hold: true });
    await q.pressDown();
    await q.advance(2016);
    assert.deepEqual(await q.actions(), [LEAVE_MAC[0]]);
    assert.equal(await q.fill(), 1);
    await q.release("window.setSimpleFullscreen", { value: null });
    assert.deepEqual(await q.actions(), [LEAVE_MAC[1], "unlock"]);
    assert.equal(await q.view(), "locked");
    assert.equal(await q.fill(), 1);
    await q.advance(500);
    assert.deepEqual(await q.actions(), [], "no further tick while exiting");
    await q.release("unlock", { value: null });
    assert.equal(await q.view(), "idle");
    await q.pressUp();
    await q.clickButton("Enter Quorvelin");
    await q.frame();
    assert.equal(await q.fill(), 0, "the next lock starts with an empty fill");
  });

  it("a release while exiting empties the fill and the exit goes on", async () => {
    q = await QPage.open(browser, { queued: { unlock: [{ hold: true }] } });
    await q.lockFromIdle();
    await q.pressDown();
    await q.advance(2016);
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "unlock"]);
    await q.pressUp();
    assert.equal(await q.fill(), 0);
    assert.equal(await q.view(), "locked");
    await q.release("unlock", { value: null });
    assert.equal(await q.view(), "idle");
  });

  const exitFailures = [
    { name: "leaving lock window mode", op: "window.setSimpleFullscreen", sent: [LEAVE_MAC[0]] },
    { name: "unlock", op: "unlock", sent: [...LEAVE_MAC, "unlock"] },
  ];
  for (const { name, op, sent } of exitFailures) {
    it(`${name} failing keeps the view locked with the fill full, and a new press tries again`, async () => {
      q = await QPage.open(browser);
      await q.lockFromIdle();
      await q.answer(op, { error: "refused" });
      await q.pressDown();
      await q.advance(2016);
      assert.deepEqual(await q.actions(), sent);
      assert.equal(await q.view(), "locked");
      assert.equal(await q.fill(), 1);
      await q.advance(1000);
      assert.equal(await q.fill(), 1, "press start cleared: no tick moves it");
      assert.deepEqual(await q.actions(), []);

      await q.pressUp();
      await q.pressDown();
      await q.advance(16);
      assert.ok(await q.fill() < 0.01, "a new long press starts from 0");
      await q.advance(2000);
      assert.deepEqual(await q.actions(), [...LEAVE_MAC, "unlock"]);
      assert.equal(await q.view(), "idle");
    });
  }
});

describe("auto-unlock", () => {
  const cases = [
    { platform: "macOS", leave: LEAVE_MAC },
    { platform: "Windows", leave: [...LEAVE_MAC, 'set_menu_visible {"visible":true}'] },
    { platform: "Linux", leave: LEAVE_LINUX },
  ];
  for (const { platform, leave } of cases) {
    it(`${platform}: in the idle view it leaves lock window mode, centres, unlocks and stays idle`, async () => {
      q = await QPage.open(browser, { platform });
      await q.emit("auto-unlock");
      assert.deepEqual(await q.actions(), [...leave, "window.center()", "unlock"]);
      assert.equal(await q.view(), "idle");
    });
  }

  it("in the locked view it cancels the press and returns to idle", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.pressDown();
    await q.advance(1000);
    await q.emit("auto-unlock");
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "window.center()", "unlock"]);
    assert.equal(await q.view(), "idle");
    assert.equal(await q.containerClass(), "container");
    await q.advance(3000);
    assert.deepEqual(await q.actions(), [], "the cancelled press never ends in an exit");
  });

  it("Windows: a press still in its start delay is cancelled too", async () => {
    q = await QPage.open(browser, { platform: "Windows" });
    await q.lockFromIdle();
    await q.pressDown();
    await q.advance(100);
    await q.emit("auto-unlock");
    await q.actions();
    await q.clickButton("Enter Quorvelin");
    await q.frame();
    await q.actions();
    await q.advance(3000);
    assert.deepEqual(await q.actions(), [], "the new lock is not ended by the old press");
    assert.equal(await q.view(), "locked");
  });

  it("in the permission view the permission view stays", async () => {
    q = await QPage.open(browser, { queued: { lock: [{ value: "no_permission" }] } });
    await q.clickButton("Enter Quorvelin");
    await q.actions();
    await q.emit("auto-unlock");
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "window.center()", "unlock"]);
    assert.equal(await q.view(), "permission");
  });

  it("waits for leaving before centring and unlock, and for unlock before idle", async () => {
    q = await QPage.open(browser, {
      queued: { "window.setAlwaysOnTop": [{ value: null }, { hold: true }], unlock: [{ hold: true }] },
    });
    await q.lockFromIdle();
    await q.emit("auto-unlock");
    assert.deepEqual(await q.actions(), LEAVE_MAC);
    await q.release("window.setAlwaysOnTop", { value: null });
    assert.deepEqual(await q.actions(), ["window.center()", "unlock"]);
    assert.equal(await q.view(), "locked");
    await q.release("unlock", { value: null });
    assert.equal(await q.view(), "idle");
  });

  const failures = [
    { name: "leaving lock window mode", queued: { "window.setSimpleFullscreen": [{ value: null }, { error: "no" }] },
      sent: [LEAVE_MAC[0], "window.center()", "unlock"] },
    { name: "centring", queued: { "window.center": [{ error: "no" }] }, sent: [...LEAVE_MAC, "window.center()", "unlock"] },
    { name: "unlock", queued: { unlock: [{ error: "no" }] }, sent: [...LEAVE_MAC, "window.center()", "unlock"] },
  ];
  for (const { name, queued, sent } of failures) {
    it(`${name} failing is ignored and the view still becomes idle`, async () => {
      q = await QPage.open(browser, { queued });
      await q.lockFromIdle();
      await q.emit("auto-unlock");
      await q.advance(16);
      assert.deepEqual(await q.actions(), sent);
      assert.equal(await q.view(), "idle");
    });
  }

  it("while a long-press exit is under way leads to two unlock commands", async () => {
    q = await QPage.open(browser, { queued: { unlock: [{ hold: true }] } });
    await q.lockFromIdle();
    await q.pressDown();
    await q.advance(2016);
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "unlock"]);
    await q.emit("auto-unlock");
    assert.deepEqual(await q.actions(), [...LEAVE_MAC, "window.center()", "unlock"]);
    assert.equal(await q.view(), "idle");
    await q.release("unlock", { value: null });
    assert.equal(await q.view(), "idle");
  });
});

describe("lifetime", () => {
  it("is one document with the mount element, one module script and one stylesheet", async () => {
    q = await QPage.open(browser);
    const doc = await q.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      title: document.title,
      body: [...document.body.children].map((e) => `${e.tagName}#${e.id}`),
      scripts: [...document.scripts].map((s) => [s.type, s.getAttribute("src")]),
      styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
      mounted: document.getElementById("root").children.length,
    }));
    assert.deepEqual(doc, {
      lang: "en",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      title: "Quorvelin",
      body: ["DIV#root"],
      scripts: [["module", assetPath("main.js")]],
      styles: [assetPath("style.css")],
      mounted: 1,
    });
  });

  it("registers its listeners at start and unregisters them when torn down", async () => {
    q = await QPage.open(browser, { queued: { is_diag_mode: [{ value: true }] } });
    assert.deepEqual(await q.listenerNames(), ["auto-unlock", "hook-key", "show-about", "show-help"]);
    await q.lockFromIdle();
    await q.pressDown();
    await q.advance(500);
    await q.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
    await q.settle();
    assert.deepEqual(await q.listenerNames(), []);
    const before = await q.fill();
    await q.advance(3000);
    assert.equal(await q.fill(), before, "the frame loop was cancelled");
    assert.deepEqual(await q.actions(), []);
  });
});
