// The look of the page: computed styles of the key elements, and screenshots
// of each state at the window's size and at a full-screen size, with pixel
// samples of the palette. Screenshots are written to screenshots/.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { writeFile } from "node:fs/promises";
import { PNG } from "pngjs";
import { launchBrowser, QPage, SCREENSHOT_DIR, ensureScreenshotDir, checkAndClose } from "./support/harness.mjs";

const FONT = '-apple-system, BlinkMacSystemFont, "SF Pro Display", "Segoe UI", Roboto, Helvetica, Arial, sans-serif';
const PILL_FONT = '"SF Mono", Consolas, monospace';
const WHITE = "rgb(255, 255, 255)";
const ACCENT = "rgb(32, 99, 155)";
const WINDOW = { width: 400, height: 460 };
const FULL = { width: 1440, height: 900 };

let browser;
let q;
before(async () => {
  browser = await launchBrowser();
  await ensureScreenshotDir();
});
after(async () => { await browser.close(); });
afterEach(async () => {
  await checkAndClose(q);
  q = null;
});

// Reads the named computed properties of the first element matching selector.
function styles(selector, props) {
  return q.page.$eval(selector, (e, names) => {
    const cs = getComputedStyle(e);
    return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
  }, Object.keys(props));
}

async function assertStyles(selector, expected) {
  assert.deepEqual(await styles(selector, expected), expected, selector);
}

async function box(selector) {
  return q.page.locator(selector).first().boundingBox();
}

// Runs every CSS transition of the page to its end, so that hover and
// pressed styles can be read without waiting for them.
async function finishTransitions() {
  await q.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
}

describe("computed styles", () => {
  it("page frame: palette, type, no scrolling, no selection", async () => {
    q = await QPage.open(browser);
    for (const selector of ["html", "body", "#root"]) {
      await assertStyles(selector, { overflow: "hidden", width: "400px", height: "460px" });
    }
    await assertStyles("body", {
      "background-color": "rgb(23, 63, 95)",
      color: WHITE,
      "font-family": FONT,
      "user-select": "none",
      "-webkit-font-smoothing": "antialiased",
    });
    const everywhere = await q.page.$$eval("body *", (nodes) => nodes.map((n) => {
      const cs = getComputedStyle(n);
      return `${cs.boxSizing} ${cs.marginTop} ${cs.userSelect}`;
    }));
    assert.ok(everywhere.length > 3);
    for (const s of everywhere) assert.match(s, /^border-box \d+(\.\d+)?px none$/);
    await assertStyles(".cta-button", { "font-family": FONT });
  });

  it("container: a centred column filling the window", async () => {
    q = await QPage.open(browser, { viewport: FULL });
    await assertStyles(".container", {
      display: "flex", "flex-direction": "column", "align-items": "center",
      "justify-content": "center", padding: "32px", height: "900px",
    });
    const title = await box(".title");
    const button = await box(".cta-button");
    assert.ok(Math.abs(title.x + title.width / 2 - 720) < 1, "title centred across");
    assert.ok(Math.abs(button.x + button.width / 2 - 720) < 1, "button centred across");
    const middle = (title.y + button.y + button.height) / 2;
    assert.ok(Math.abs(middle - 450) < 1, `stack centred down: ${middle}`);
  });

  it("title, main button and its hover and pressed states", async () => {
    q = await QPage.open(browser);
    await assertStyles(".title", {
      "font-size": "40px", "font-weight": "700", "letter-spacing": "0.8px",
      "margin-bottom": "48px", color: WHITE,
    });
    await assertStyles(".cta-button", {
      "background-color": ACCENT, color: WHITE, "min-width": "280px",
      padding: "16px 40px", "border-top-style": "none", "border-radius": "12px",
      "font-size": "18.4px", "font-weight": "600", cursor: "pointer",
      "transition-property": "transform, box-shadow", "transition-duration": "0.15s, 0.15s",
      "transition-timing-function": "ease, ease", transform: "none",
    });
    assert.ok((await box(".cta-button")).width >= 280);

    await q.page.hover(".cta-button");
    await finishTransitions();
    await assertStyles(".cta-button", {
      transform: "matrix(1.03, 0, 0, 1.03, 0, 0)",
      "box-shadow": "rgba(32, 99, 155, 0.4) 0px 4px 20px 0px",
    });
    await q.page.mouse.down();
    await finishTransitions();
    await assertStyles(".cta-button", { transform: "matrix(0.98, 0, 0, 0.98, 0, 0)" });
  });

  it("checklist, exit hint and its fill in the locked view", async () => {
    q = await QPage.open(browser);
    await q.lockFromIdle();
    await q.answer("unlock", { hold: true });
    await assertStyles(".checklist", {
      "font-size": "18.4px", "list-style-type": "none", display: "flex",
      "flex-direction": "column", "row-gap": "20px", "margin-bottom": "48px",
    });
    await assertStyles(".checklist-item", {
      display: "flex", "align-items": "center", "column-gap": "12px", opacity: "1",
    });
    await assertStyles(".icon", {
      width: "24px", height: "24px", display: "flex", "align-items": "center", "justify-content": "center",
    });
    await assertStyles(".icon-dot", {
      width: "14px", height: "14px", "border-radius": "50%", "background-color": WHITE,
    });
    const icon = await box(".icon");
    const dot = await box(".icon-dot");
    assert.equal(dot.x - icon.x, 5, "dot centred in its box");
    assert.equal(dot.y - icon.y, 5);

    await assertStyles(".exit-hint", {
      "min-width": "280px", padding: "16px 40px", "border-top": `2px solid ${ACCENT}`,
      "border-left": `2px solid ${ACCENT}`, "border-radius": "12px", overflow: "hidden",
      "background-color": "rgba(0, 0, 0, 0)", color: WHITE, "font-size": "18.4px",
      "font-weight": "600", "text-align": "center",
    });
    await assertStyles(".exit-hint .fill", {
      position: "absolute", top: "0px", left: "0px", width: "0px", "border-radius": "10px",
      "background-color": ACCENT, "pointer-events": "none", "transition-duration": "0s",
    });
    await assertStyles(".exit-hint .label", { position: "relative", "z-index": "1" });

    await q.pressDown();
    await q.advance(2016);
    const hint = await box(".exit-hint");
    const fill = await box(".exit-hint .fill");
    assert.deepEqual([fill.x, fill.y, fill.width, fill.height],
      [hint.x + 2, hint.y + 2, hint.width - 4, hint.height - 4], "full fill lies exactly inside the border");
  });

  it("pointer hidden everywhere while locked, overlays included", async () => {
    q = await QPage.open(browser, { storage: {} });
    assert.equal((await styles(".help-dialog .cta-button", { cursor: "" })).cursor, "pointer", "idle: hand");
    await q.clickButton("Got It");
    await q.lockFromIdle();
    await q.emit("show-help");
    await q.emit("show-about");
    const cursors = await q.page.$$eval(".container, .container *", (n) => [...new Set(n.map((e) => getComputedStyle(e).cursor))]);
    assert.deepEqual(cursors, ["none"]);
    assert.ok(await q.count(".container.locked .help-dialog .cta-button") === 1);
  });

  it("permission message and Fn Lock tip", async () => {
    q = await QPage.open(browser, { platform: "Windows", queued: { lock: [{ value: "no_permission" }] } });
    await assertStyles(".fn-lock-hint", {
      "font-size": "13.6px", "font-style": "italic", "text-align": "center",
      "margin-top": "16px", "max-width": "352px", opacity: "0.7",
    });
    await assertStyles(".hint-link", {
      "font-style": "normal", color: "rgb(91, 163, 217)", "text-decoration-line": "underline", cursor: "pointer",
    });
    await q.page.hover(".hint-link");
    await assertStyles(".hint-link", { color: "rgb(123, 184, 224)" });
    await q.clickButton("Enter Quorvelin");
    await assertStyles(".permission-msg", {
      "font-size": "16px", "text-align": "center", "margin-bottom": "24px", opacity: "0.7",
    });
  });

  it("help and about overlays", async () => {
    q = await QPage.open(browser, { storage: {} });
    await q.emit("show-about");
    for (const selector of [".help-overlay", ".about-overlay"]) {
      await assertStyles(selector, {
        position: "fixed", top: "0px", left: "0px", right: "0px", bottom: "0px", "z-index": "100",
        display: "flex", "align-items": "center", "justify-content": "center",
        "background-color": "rgba(0, 0, 0, 0.6)",
      });
    }
    await assertStyles(".help-dialog", {
      padding: "32px 40px", "border-radius": "16px", "background-color": "rgb(30, 77, 110)", "text-align": "left",
    });
    await assertStyles(".help-dialog h2", {
      "font-size": "22.4px", "font-weight": "700", "text-align": "center", "margin-bottom": "20px",
    });
    await assertStyles(".help-dialog ol", {
      "font-size": "15.2px", "line-height": "22.8px", "padding-left": "20px", "margin-bottom": "24px",
    });
    const items = await q.page.$$eval(".help-dialog li", (n) => n.map((e) => e.getBoundingClientRect()));
    assert.equal(Math.round(items[1].top - items[0].bottom), 12);
    assert.equal(Math.round(items[2].top - items[1].bottom), 12);
    await assertStyles(".help-dialog .cta-button", { display: "block", "min-width": "0px" });
    const dialogContent = await q.page.$eval(".help-dialog", (e) => e.clientWidth - 80);
    assert.equal((await box(".help-dialog .cta-button")).width, dialogContent, "Got It spans the content");

    await assertStyles(".about-dialog", {
      padding: "32px 40px", "border-radius": "16px", "background-color": "rgb(30, 77, 110)", "text-align": "center",
    });
    await assertStyles(".about-icon", { width: "96px", height: "96px", "margin-bottom": "16px" });
    await assertStyles(".about-title", { "font-size": "24px", "font-weight": "700", "margin-bottom": "12px" });
    await assertStyles(".about-version", {
      "font-size": "14.4px", "margin-top": "4px", "margin-bottom": "4px", opacity: "0.85",
    });
    const icon = await box(".about-icon");
    const dialog = await box(".about-dialog");
    assert.ok(Math.abs(icon.x + 48 - (dialog.x + dialog.width / 2)) < 1, "icon centred");
  });

  const widths = [
    { viewport: { width: 300, height: 460 }, help: 270, about: 270 },
    { viewport: WINDOW, help: 360, about: 320 },
    { viewport: FULL, help: 400, about: 320 },
  ];
  for (const { viewport, help, about } of widths) {
    it(`dialogs at ${viewport.width} px wide: help ${help} px, about ${about} px`, async () => {
      q = await QPage.open(browser, { storage: {}, viewport });
      await q.emit("show-about");
      assert.equal((await box(".help-dialog")).width, help);
      assert.equal((await box(".about-dialog")).width, about);
    });
  }

  it("diagnostics stack and pills, with the diag-fade animation", async () => {
    q = await QPage.open(browser, { queued: { is_diag_mode: [{ value: true }] } });
    await q.lockFromIdle();
    await q.emit("hook-key", { vk: 53, down: true });
    await q.page.keyboard.press("Escape");
    await q.page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
    await assertStyles(".diag-stack", {
      position: "fixed", top: "16px", right: "16px", display: "flex", "flex-direction": "column",
      "row-gap": "5.6px", "align-items": "stretch", "z-index": "100", "pointer-events": "none",
    });
    const stack = await box(".diag-stack");
    assert.equal(stack.x + stack.width, 400 - 16);
    const pills = await q.page.$$eval(".diag-pill", (n) => n.map((e) => {
      const cs = getComputedStyle(e);
      return {
        kind: e.classList[1], bg: cs.backgroundColor, width: e.getBoundingClientRect().width,
        font: cs.fontFamily, size: cs.fontSize, weight: cs.fontWeight, align: cs.textAlign, color: cs.color,
        padding: cs.padding, radius: cs.borderRadius, shadow: cs.boxShadow,
        animation: [cs.animationName, cs.animationDuration, cs.animationTimingFunction,
          cs.animationIterationCount, cs.animationFillMode].join(" "),
      };
    }));
    const kinds = { hook: "rgb(46, 125, 50)", key: "rgb(209, 56, 56)", focus: "rgb(184, 134, 11)" };
    assert.deepEqual(pills.map((p) => [p.kind, p.bg]), Object.entries(kinds));
    for (const p of pills) {
      assert.deepEqual({ ...p, kind: undefined, bg: undefined, width: undefined }, {
        kind: undefined, bg: undefined, width: undefined,
        font: PILL_FONT, size: "14.4px", weight: "600", align: "center", color: WHITE,
        padding: "6.4px 14.4px", radius: "999px", shadow: "rgba(0, 0, 0, 0.3) 0px 2px 8px 0px",
        animation: "diag-fade 2s ease-out 1 forwards",
      });
      assert.ok(Math.abs(p.width - pills[0].width) < 0.01, "every pill as wide as the widest");
    }
    const frames = await q.page.$eval(".diag-pill", (e) => e.getAnimations()[0].effect.getKeyframes()
      .map((k) => ({ offset: k.offset, opacity: k.opacity, transform: k.transform })));
    assert.deepEqual(frames, [
      { offset: 0, opacity: "0", transform: "translateX(8px)" },
      { offset: 0.1, opacity: "1", transform: "none" },
      { offset: 0.8, opacity: "1", transform: "none" },
      { offset: 1, opacity: "0", transform: "none" },
    ]);
  });
});

// --- screenshots -------------------------------------------------------------

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
const PALETTE = {
  background: hex("#173f5f"),
  accent: hex("#20639b"),
  dialog: hex("#1e4d6e"),
  white: [255, 255, 255],
  // The window background seen through the 60 % black backdrop.
  backdrop: hex("#173f5f").map((c) => Math.round(c * 0.4)),
  tile: hex("#173f5f"),
};

function pixel(png, x, y) {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}

function assertColour(png, [x, y], name, where) {
  const got = pixel(png, x, y);
  const want = PALETTE[name];
  assert.ok(got.every((c, i) => Math.abs(c - want[i]) <= 2),
    `${where} at (${Math.round(x)}, ${Math.round(y)}): expected ${name} ${want}, got ${got}`);
}

const left = (b, dx) => [b.x + dx, b.y + b.height / 2];
const right = (b, dx) => [b.x + b.width - dx, b.y + b.height / 2];

const STATES = [
  {
    name: "idle",
    async reach() {},
    async samples() {
      const button = await box(".cta-button");
      return [[[4, 4], "background"], [left(button, 8), "accent"], [[4, button.y + 4], "background"]];
    },
  },
  {
    name: "locked-0",
    async reach() { await q.lockFromIdle(); },
    async samples() {
      const hint = await box(".exit-hint");
      const dot = await box(".icon-dot");
      return [[[4, 4], "background"], [left(hint, 1), "accent"], [left(hint, 8), "background"],
        [right(hint, 8), "background"], [[dot.x + 7, dot.y + 7], "white"]];
    },
  },
  {
    name: "locked-50",
    async reach() { await q.lockFromIdle(); await q.pressDown(); await q.advance(1000); },
    async samples() {
      const hint = await box(".exit-hint");
      return [[left(hint, 8), "accent"], [[hint.x + hint.width * 0.45, hint.y + 5], "accent"],
        [[hint.x + hint.width * 0.55, hint.y + 5], "background"], [right(hint, 8), "background"]];
    },
  },
  {
    name: "locked-100",
    async reach() { await q.answer("unlock", { hold: true }); await q.lockFromIdle(); await q.pressDown(); await q.advance(2016); },
    async samples() {
      const hint = await box(".exit-hint");
      return [[left(hint, 8), "accent"], [right(hint, 8), "accent"], [[hint.x + hint.width / 2, hint.y + 5], "accent"],
        [[hint.x - 4, hint.y + hint.height / 2], "background"]];
    },
  },
  {
    name: "permission",
    async reach() { await q.answer("lock", { value: "no_permission" }); await q.clickButton("Enter Quorvelin"); },
    async samples() {
      const button = await box(".cta-button");
      return [[[4, 4], "background"], [left(button, 8), "accent"]];
    },
  },
  {
    name: "help",
    async reach() { await q.emit("show-help"); },
    async samples() {
      const dialog = await box(".help-dialog");
      const button = await box(".help-dialog .cta-button");
      return [[[4, 4], "backdrop"], [[dialog.x + 6, dialog.y + 24], "dialog"], [left(button, 8), "accent"]];
    },
  },
  {
    name: "about",
    async reach() { await q.emit("show-about"); },
    async samples() {
      const dialog = await box(".about-dialog");
      const icon = await box(".about-icon");
      return [[[4, 4], "backdrop"], [[dialog.x + 6, dialog.y + 24], "dialog"],
        [[icon.x + 6, icon.y + 48], "tile"], [[icon.x + 1, icon.y + 1], "dialog"]];
    },
  },
];

describe("screenshots", () => {
  for (const [sizeName, viewport] of [["window", WINDOW], ["full", FULL]]) {
    for (const state of STATES) {
      it(`${state.name} at ${viewport.width}x${viewport.height}`, async () => {
        q = await QPage.open(browser, { viewport });
        await q.page.mouse.move(0, 0);
        await state.reach();
        // Nothing hovered, and no transition caught half-way.
        await q.page.mouse.move(0, 0);
        await finishTransitions();
        await q.settle();
        const shot = await q.page.screenshot();
        await writeFile(path.join(SCREENSHOT_DIR, `${state.name}-${sizeName}.png`), shot);
        const png = PNG.sync.read(shot);
        assert.deepEqual([png.width, png.height], [viewport.width, viewport.height]);
        for (const [point, colour] of await state.samples()) {
          assertColour(png, point, colour, `${state.name} ${sizeName}`);
        }
      });
    }
  }

  it("Fn Lock tip and diagnostics pills, for a look", async () => {
    q = await QPage.open(browser, { platform: "Windows", queued: { is_diag_mode: [{ value: true }] } });
    await q.page.mouse.move(0, 0);
    await q.emit("hook-key", { vk: 27, down: true });
    await q.emit("hook-key", { vk: 65, down: true });
    // Shows the pills as they stand in the middle of their life, fully opaque
    // and in place. (A paused animation reaches the compositor too late for a
    // screenshot to be sure of it; no animation at all is certain.)
    await q.page.addStyleTag({ content: ".diag-pill { animation: none !important; }" });
    const shot = await q.page.screenshot();
    await writeFile(path.join(SCREENSHOT_DIR, "idle-windows-pills-window.png"), shot);
    const png = PNG.sync.read(shot);
    const pill = await box(".diag-pill");
    const green = pixel(png, pill.x + 8, pill.y + pill.height / 2);
    assert.deepEqual(green.map((c, i) => Math.abs(c - [46, 125, 50][i]) <= 2), [true, true, true], `hook pill ${green}`);
  });
});
