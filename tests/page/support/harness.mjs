// Opens the real page files in headless Chromium, served at the request paths
// of ui/manifest.json, with the mock bridge in place and the page's clock
// (Date, performance, timers, animation frames) under the test's control.
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installMockBridge } from "./mock-bridge.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, "../../../ui");
export const SCREENSHOT_DIR = path.resolve(here, "../screenshots");

export const ORIGIN = "http://quorvelin.test";
// The site address written into the page when it is served; the build's own
// setting when the test run is given one.
export const SITE = process.env.QUORVELIN_SITE || "https://site.quorvelin.test";
export const START_TIME = Date.parse("2026-03-02T09:00:00Z");

export const manifest = JSON.parse(readFileSync(path.join(UI_DIR, "manifest.json"), "utf8"));

function loadServedFiles() {
  const files = new Map();
  for (const entry of manifest.files) {
    let body = readFileSync(path.join(UI_DIR, entry.file));
    if (entry.type.startsWith("text/")) {
      body = Buffer.from(body.toString("utf8").replaceAll(manifest.site_placeholder, SITE));
    }
    files.set(entry.path, { body, type: entry.type });
  }
  return files;
}
const served = loadServedFiles();
export const assetPath = (file) => manifest.files.find((entry) => entry.file === file).path;

export const PLATFORMS = {
  macOS: "MacIntel",
  Windows: "Win32",
  Linux: "Linux x86_64",
  other: "FreeBSD amd64",
};

export async function launchBrowser() {
  // Playwright gives every launch a fresh temporary profile directory.
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Calls that the page makes once at start, whatever happens afterwards.
const STARTUP = /^(listen |unlisten |is_diag_mode$|app\.getVersion\(\)$)/;

export class QPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.errors = [];
    this.stray = [];
    this.mark = 0;
  }

  // Options: platform (a PLATFORMS key), queued (behaviours for the start),
  // storage (local storage items set before the page loads; by default help
  // has been seen, so that the overlay stays out of the way), viewport.
  static async open(browser, {
    platform = "macOS", queued = {}, storage = { "help-seen": "1" }, viewport,
  } = {}) {
    const context = await browser.newContext({
      viewport: viewport || { width: 400, height: 460 },
      deviceScaleFactor: 1,
    });
    context.setDefaultTimeout(5000);
    const page = await context.newPage();
    const q = new QPage(context, page);
    page.on("pageerror", (error) => q.errors.push(`pageerror: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") q.errors.push(`console: ${message.text()}`);
    });
    await context.route("**/*", (route) => {
      const url = new URL(route.request().url());
      const file = url.origin === ORIGIN ? served.get(url.pathname) : undefined;
      if (file) return route.fulfill({ status: 200, contentType: file.type, body: file.body });
      if (url.pathname !== "/favicon.ico") q.stray.push(url.href);
      return route.abort();
    });
    if (storage && Object.keys(storage).length) {
      // Seeds local storage before the first load only, so that a reload
      // finds whatever the page itself left there.
      await page.addInitScript((items) => {
        if (sessionStorage.getItem("test-storage-seeded")) return;
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
        sessionStorage.setItem("test-storage-seeded", "1");
      }, storage);
    }
    // Installing lets time run; pausing at a moment a little later stops it
    // there, wherever real time got to in between.
    await page.clock.install({ time: START_TIME - 60_000 });
    await page.clock.pauseAt(START_TIME);
    await page.addInitScript(installMockBridge, { platform: PLATFORMS[platform], queued });
    await page.goto(`${ORIGIN}/index.html`);
    await page.waitForSelector("#root > .container");
    await q.settle();
    return q;
  }

  async reload() {
    await this.page.reload();
    await this.page.waitForSelector("#root > .container");
    this.mark = 0;
    await this.settle();
  }

  async close() {
    await this.context.close();
  }

  // Lets pending promise reactions in the page run.
  async settle() {
    await this.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  }

  async advance(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  // One animation frame of the fake clock (frames fall on 16 ms boundaries).
  async frame() {
    await this.advance(16);
  }

  async log() {
    return this.page.evaluate(() => window.__mock.calls.slice());
  }

  // Commands and window operations since the last call of actions(),
  // without the start-up traffic.
  async actions() {
    const all = await this.log();
    const fresh = all.slice(this.mark);
    this.mark = all.length;
    return fresh.filter((entry) => !STARTUP.test(entry));
  }

  async answer(op, ...behaviours) {
    await this.page.evaluate(([o, b]) => window.__mock.answer(o, ...b), [op, behaviours]);
  }

  async release(op, behaviour) {
    await this.page.evaluate(([o, b]) => window.__mock.release(o, b), [op, behaviour]);
    await this.settle();
  }

  async heldCount(op) {
    return this.page.evaluate((o) => window.__mock.heldCount(o), op);
  }

  async emit(name, payload = null) {
    await this.page.evaluate(([n, p]) => window.__mock.emit(n, p), [name, payload]);
    await this.settle();
  }

  async listenerNames() {
    return this.page.evaluate(() => window.__mock.listenerNames().sort());
  }

  // Which of the three views the container shows, read off the DOM.
  async view() {
    return this.page.evaluate(() => {
      const c = document.querySelector("#root > .container");
      if (c.querySelector(":scope > .permission-msg")) return "permission";
      if (c.querySelector(":scope > .exit-hint")) return "locked";
      return "idle";
    });
  }

  async containerClass() {
    return this.page.evaluate(() => document.querySelector("#root > .container").className);
  }

  // The fill's share of the exit hint's inner width, 0 to 1.
  async fill() {
    return this.page.evaluate(() => {
      const hint = document.querySelector(".exit-hint");
      if (!hint) return null;
      const fill = hint.querySelector(".fill");
      return fill.getBoundingClientRect().width / hint.clientWidth;
    });
  }

  async text(selector) {
    return this.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  }

  async count(selector) {
    return this.page.evaluate((s) => document.querySelectorAll(s).length, selector);
  }

  async clickButton(label) {
    await this.page.click(`.cta-button:has(.label:text-is("${label}"))`);
    await this.settle();
  }

  // A press anywhere in the container; the centre of the window by default.
  async pressDown({ button = "left", x, y } = {}) {
    const size = this.page.viewportSize();
    await this.page.mouse.move(x ?? size.width / 2, y ?? size.height - 40);
    await this.page.mouse.down({ button });
    await this.settle();
  }

  async pressUp({ button = "left" } = {}) {
    await this.page.mouse.up({ button });
    await this.settle();
  }

  async focusWindow() {
    await this.page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
    await this.settle();
  }

  // Main button, "ok", and the deferred entry into lock window mode done.
  async lockFromIdle() {
    await this.clickButton("Enter Quorvelin");
    await this.frame();
    await this.actions();
  }
}

export async function ensureScreenshotDir() {
  await mkdir(SCREENSHOT_DIR, { recursive: true });
}

// What every test's page must leave behind: no errors on the page and no
// request outside its own files. Then the page is closed.
export async function checkAndClose(q) {
  if (!q) return;
  assert.deepEqual(q.errors, [], "the page reported no errors");
  assert.deepEqual(q.stray, [], "the page asked for nothing outside its files");
  await q.close();
}
