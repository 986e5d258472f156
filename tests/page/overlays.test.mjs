// The help and about overlays and the diagnostics stack.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, QPage, checkAndClose } from "./support/harness.mjs";

let browser;
let q;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });
afterEach(async () => {
  await checkAndClose(q);
  q = null;
});

const FIRST_RUN = { storage: {} };
const overlays = () => q.page.$$eval("#root > .container > [class$='-overlay']", (n) => n.map((e) => e.className));
const storedHelpSeen = () => q.page.evaluate(() => localStorage.getItem("help-seen"));
const pillLabels = () => q.page.$$eval(".diag-stack > .diag-pill", (n) => n.map((e) => e.textContent));

// Clicks a point of the backdrop that the dialog does not cover.
async function clickBackdrop(selector) {
  await q.page.click(selector, { position: { x: 5, y: 5 } });
  await q.settle();
}

// Clicks each element in the middle, and the last (the dialog) just inside
// its padding, clear of the rounded corner.
async function clickInside(selectors) {
  for (const [i, selector] of selectors.entries()) {
    const last = i === selectors.length - 1;
    await q.page.click(selector, last ? { position: { x: 24, y: 24 } } : {});
    await q.settle();
  }
}

describe("help overlay", () => {
  it("covers the idle view on the first run and shows the three steps", async () => {
    q = await QPage.open(browser, FIRST_RUN);
    assert.deepEqual(await overlays(), ["help-overlay"]);
    assert.equal(await q.view(), "idle");
    const dialog = await q.page.$eval(".help-overlay > .help-dialog", (d) => [...d.children].map((c) => [
      c.tagName, c.className, c.tagName === "OL" ? [...c.children].map((li) => li.textContent) : c.textContent,
    ]));
    assert.deepEqual(dialog, [
      ["H2", "", "How to Use"],
      ["OL", "", ["Press the button to start.", "Clean your keyboard, trackpad, and screen.", "Hold down to stop."]],
      ["BUTTON", "cta-button", "Got It"],
    ]);
    assert.equal(await q.text(".help-dialog .cta-button > .label"), "Got It");
  });

  const storedValues = [
    { stored: null, shown: true },
    { stored: "", shown: true },
    { stored: "1", shown: false },
    { stored: "yes", shown: false },
  ];
  for (const { stored, shown } of storedValues) {
    it(`"help-seen" stored as ${JSON.stringify(stored)}: help ${shown ? "shown" : "hidden"} at start`, async () => {
      q = await QPage.open(browser, { storage: stored === null ? {} : { "help-seen": stored } });
      assert.deepEqual(await overlays(), shown ? ["help-overlay"] : []);
    });
  }

  const dismissals = [
    { name: '"Got It"', act: () => q.clickButton("Got It") },
    { name: "a click on the backdrop", act: () => clickBackdrop(".help-overlay") },
  ];
  for (const { name, act } of dismissals) {
    it(`${name} dismisses it for this and later starts, until show-help`, async () => {
      q = await QPage.open(browser, FIRST_RUN);
      await act();
      assert.deepEqual(await overlays(), []);
      assert.equal(await storedHelpSeen(), "1");
      assert.equal(await q.view(), "idle", "dismissal changes nothing else");
      assert.deepEqual(await q.actions(), []);

      await q.reload();
      assert.deepEqual(await overlays(), [], "not shown on the next start");
      await q.emit("show-help");
      assert.deepEqual(await overlays(), ["help-overlay"]);
      await q.clickButton("Got It");
      assert.deepEqual(await overlays(), []);
    });
  }

  it("a dismissal rewrites the stored item", async () => {
    q = await QPage.open(browser);
    await q.page.evaluate(() => localStorage.setItem("help-seen", "stale"));
    await q.emit("show-help");
    await q.clickButton("Got It");
    assert.equal(await storedHelpSeen(), "1");
  });

  it("clicks inside the dialog close nothing", async () => {
    q = await QPage.open(browser, FIRST_RUN);
    await clickInside([".help-dialog h2", ".help-dialog ol li:nth-child(2)", ".help-dialog"]);
    assert.deepEqual(await overlays(), ["help-overlay"]);
    assert.equal(await storedHelpSeen(), null);
  });

  it("show-help while it is shown changes nothing", async () => {
    q = await QPage.open(browser, FIRST_RUN);
    const before = await q.page.$eval(".help-overlay", (e) => { e.__marker = 1; return e.isConnected; });
    await q.emit("show-help");
    await q.emit("show-help");
    assert.equal(before, true);
    assert.deepEqual(await overlays(), ["help-overlay"]);
    assert.equal(await q.page.$eval(".help-overlay", (e) => e.__marker), 1, "the same overlay stays");
  });

  it("lies over every view without changing it", async () => {
    q = await QPage.open(browser, { queued: { lock: [{ value: "no_permission" }] } });
    await q.clickButton("Enter Quorvelin");
    await q.emit("show-help");
    assert.equal(await q.view(), "permission");
    assert.deepEqual(await overlays(), ["help-overlay"]);
    await q.clickButton("Got It");
    assert.equal(await q.view(), "permission");
  });
});

describe("about overlay", () => {
  it("shows the icon, the name and the version on show-about, and closes on its backdrop", async () => {
    q = await QPage.open(browser);
    assert.deepEqual(await overlays(), []);
    await q.emit("show-about");
    const dialog = await q.page.$eval(".about-overlay > .about-dialog", (d) => [...d.children].map((c) => ({
      tag: c.tagName, className: c.className, text: c.textContent,
      src: c.getAttribute("src"), alt: c.getAttribute("alt"), loaded: c.tagName === "IMG" ? c.naturalWidth : undefined,
    })));
    assert.deepEqual(dialog, [
      { tag: "IMG", className: "about-icon", text: "", src: "/assets/128x128@2x-DNDWLqFD.png", alt: "Quorvelin", loaded: 256 },
      { tag: "H2", className: "about-title", text: "Quorvelin", src: null, alt: null, loaded: undefined },
      { tag: "P", className: "about-version", text: "Version 1.0.1", src: null, alt: null, loaded: undefined },
    ]);
    assert.equal(await q.count(".about-dialog button"), 0, "no button");

    await clickInside([".about-title", ".about-icon", ".about-version", ".about-dialog"]);
    assert.deepEqual(await overlays(), ["about-overlay"], "clicks inside close nothing");
    await clickBackdrop(".about-overlay");
    assert.deepEqual(await overlays(), []);
    assert.equal(await storedHelpSeen(), "1", "closing about touches no storage");
  });

  it("lies above help, and closing it shows help again", async () => {
    q = await QPage.open(browser, FIRST_RUN);
    await q.emit("show-about");
    assert.deepEqual(await overlays(), ["help-overlay", "about-overlay"]);
    const top = await q.page.evaluate(() => document.elementFromPoint(200, 230).closest("[class$='-dialog']")?.className);
    assert.equal(top, "about-dialog");
    await clickBackdrop(".about-overlay");
    assert.deepEqual(await overlays(), ["help-overlay"]);
    const under = await q.page.evaluate(() => document.elementFromPoint(200, 230).closest("[class$='-dialog']")?.className);
    assert.equal(under, "help-dialog");
  });

  it("asks for the version once; an early overlay reads \"Version \" until the answer", async () => {
    q = await QPage.open(browser, { queued: { "app.getVersion": [{ hold: true }] } });
    await q.emit("show-about");
    assert.equal(await q.text(".about-version"), "Version ");
    await q.release("app.getVersion", { value: "1.0.1" });
    assert.equal(await q.text(".about-version"), "Version 1.0.1");
    await clickBackdrop(".about-overlay");
    await q.emit("show-about");
    const asked = (await q.log()).filter((entry) => entry === "app.getVersion()");
    assert.equal(asked.length, 1);
  });

  it("a failed version query leaves \"Version \"", async () => {
    q = await QPage.open(browser, { queued: { "app.getVersion": [{ error: "refused" }] } });
    await q.emit("show-about");
    assert.equal(await q.text(".about-version"), "Version ");
  });
});

describe("diagnostics stack", () => {
  const DIAG = { queued: { is_diag_mode: [{ value: true }] } };

  const off = [
    { name: "is_diag_mode answers false", queued: {} },
    { name: "is_diag_mode fails", queued: { is_diag_mode: [{ error: "refused" }] } },
    { name: "is_diag_mode answers a non-boolean", queued: { is_diag_mode: [{ value: "true" }] } },
  ];
  for (const { name, queued } of off) {
    it(`${name}: no pill ever and no stack element`, async () => {
      q = await QPage.open(browser, { queued });
      await q.emit("hook-key", { vk: 27, down: true });
      await q.lockFromIdle();
      await q.page.keyboard.press("a");
      await q.page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
      await q.emit("hook-key", { vk: 27, down: true });
      assert.equal(await q.count(".diag-stack"), 0);
      assert.deepEqual((await q.log()).filter((e) => e === "is_diag_mode"), ["is_diag_mode"], "asked once");
      assert.deepEqual(await q.listenerNames(), ["auto-unlock", "show-about", "show-help"]);
    });
  }

  it("adds hook pills for key-downs only, locked or not", async () => {
    q = await QPage.open(browser, DIAG);
    await q.emit("hook-key", { vk: 12, down: true });
    await q.emit("hook-key", { vk: 12, down: false });
    await q.lockFromIdle();
    await q.emit("hook-key", { vk: 13, down: true });
    await q.emit("hook-key", { vk: 13, down: false });
    assert.deepEqual(await pillLabels(), ["kc 12", "kc 13"]);
  });

  it("nine hook events leave eight pills, each gone 2000 ms after it was added", async () => {
    q = await QPage.open(browser, DIAG);
    for (let vk = 1; vk <= 9; vk++) {
      await q.emit("hook-key", { vk, down: true });
      if (vk < 9) await q.advance(100);
    }
    // Pill n was added at (n - 1) * 100 ms; the clock now stands at 800 ms.
    assert.deepEqual(await pillLabels(), ["kc 2", "kc 3", "kc 4", "kc 5", "kc 6", "kc 7", "kc 8", "kc 9"],
      "the oldest was dropped when the ninth arrived");
    await q.page.evaluate(() => { window.__pill9 = document.querySelector(".diag-pill:last-child"); });

    await q.advance(2000 + 100 - 800 - 1); // 1 ms before pill 2 expires
    assert.equal((await pillLabels()).length, 8);
    for (let n = 2; n <= 9; n++) {
      await q.advance(1);
      assert.deepEqual(await pillLabels(), Array.from({ length: 9 - n }, (_, i) => `kc ${n + 1 + i}`),
        `pill ${n} gone at ${(n - 1) * 100 + 2000} ms`);
      await q.advance(99);
    }
    assert.equal(await q.count(".diag-stack"), 0, "the stack goes with its last pill");
    assert.equal(await q.page.evaluate(() => window.__pill9.isConnected), false);
  });

  it("keeps each pill's own element for its whole life", async () => {
    q = await QPage.open(browser, DIAG);
    for (let vk = 1; vk <= 8; vk++) await q.emit("hook-key", { vk, down: true });
    await q.page.evaluate(() => {
      window.__kept = [...document.querySelectorAll(".diag-pill")];
      window.__animations = window.__kept.map((e) => e.getAnimations()[0]);
    });
    await q.emit("hook-key", { vk: 9, down: true });
    const check = await q.page.evaluate(() => {
      const now = [...document.querySelectorAll(".diag-pill")];
      return {
        same: window.__kept.slice(1).every((e, i) => e === now[i] && e.textContent === `kc ${i + 2}`),
        dropped: window.__kept[0].isConnected,
        animations: now.map((e) => e.getAnimations().map((a) => a.animationName)),
        // Detaching an element cancels its CSS animation and re-attaching makes a new one.
        restarted: window.__kept.slice(1).some((e, i) => e.getAnimations()[0] !== window.__animations[i + 1]),
      };
    });
    assert.equal(check.same, true, "the surviving pills keep their elements and labels");
    assert.equal(check.dropped, false);
    assert.deepEqual(check.animations, Array(8).fill(["diag-fade"]));
    assert.equal(check.restarted, false, "no surviving pill's animation started again");
  });

  const keys = [
    { press: "Space", label: "Space" },
    { press: "a", label: "A" },
    { press: "Escape", label: "Escape" },
    { press: "Shift", label: "Shift" },
    { press: "Enter", label: "Enter" },
    { press: "7", label: "7" },
  ];
  it("adds key pills while locked only, and a focus pill when the window loses focus", async () => {
    q = await QPage.open(browser, DIAG);
    await q.page.keyboard.press("a");
    await q.page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
    assert.equal(await q.count(".diag-stack"), 0, "nothing while idle");

    await q.lockFromIdle();
    for (const { press } of keys) await q.page.keyboard.press(press);
    await q.settle();
    const pills = await q.page.$$eval(".diag-pill", (n) => n.map((e) => [e.className, e.textContent]));
    assert.deepEqual(pills, keys.map(({ label }) => ["diag-pill key", label]));
    await q.page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
    assert.deepEqual((await pillLabels()).slice(-1), ["focus lost"]);
    assert.equal(await q.page.$eval(".diag-pill:last-child", (e) => e.className), "diag-pill focus");

    await q.advance(2000);
    await q.emit("auto-unlock");
    await q.page.keyboard.press("b");
    await q.page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
    assert.equal(await q.count(".diag-stack"), 0, "listeners gone once no longer locked");
  });

  it("counts auto-repeated key-downs, one pill each", async () => {
    q = await QPage.open(browser, DIAG);
    await q.lockFromIdle();
    await q.page.keyboard.down("x");
    await q.page.evaluate(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "x", repeat: true }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "x", repeat: true }));
    });
    await q.page.keyboard.up("x");
    assert.deepEqual(await pillLabels(), ["X", "X", "X"]);
  });

  it("lies below both overlays", async () => {
    q = await QPage.open(browser, { ...DIAG, storage: {} });
    await q.emit("hook-key", { vk: 1, down: true });
    await q.emit("show-about");
    const order = await q.page.$$eval("#root > .container > *", (n) => n.map((e) => e.className));
    assert.deepEqual(order.slice(0, 4), ["title", "diag-stack", "help-overlay", "about-overlay"]);
    const pill = await q.page.locator(".diag-pill").boundingBox();
    const top = await q.page.evaluate(([x, y]) => document.elementFromPoint(x, y).className,
      [pill.x + pill.width / 2, pill.y + pill.height / 2]);
    assert.equal(top, "about-overlay", "the backdrops cover the pills");
  });
});
