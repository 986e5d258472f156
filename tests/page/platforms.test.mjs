// Every platform branch of the page: lock window mode, the checklist, the
// Fn Lock tip, the start delay of a long press and the hook pill label.
import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, QPage, SITE, checkAndClose } from "./support/harness.mjs";

const MAC_ROWS = ["Keyboard disabled", "Touch Bar hidden", "Clicking disabled",
  "Long-press power button still works"];
const OTHER_ROWS = ["Keyboard disabled", "Cursor hidden", "Clicking disabled",
  "Long-press power button still works"];

const ON_TOP = ["window.setAlwaysOnTop(true)", "window.setSimpleFullscreen(true)"];
const OFF_TOP = ["window.setSimpleFullscreen(false)", "window.setAlwaysOnTop(false)"];
const MENU_HIDE = 'set_menu_visible {"visible":false}';
const MENU_SHOW = 'set_menu_visible {"visible":true}';

const BRANCHES = [
  {
    platform: "macOS",
    enter: ON_TOP,
    leave: OFF_TOP,
    enterBeforeLock: false,
    rows: MAC_ROWS,
    delay: 0,
    tip: null,
    hooks: [[53, "kc 53"], [0, "kc 0"], [122, "kc 122"]],
  },
  {
    platform: "Windows",
    enter: [MENU_HIDE, ...ON_TOP],
    leave: [...OFF_TOP, MENU_SHOW],
    enterBeforeLock: false,
    rows: OTHER_ROWS,
    delay: 250,
    tip: {
      text: "Tip: enable Fn Lock (Fn + Esc) for full F-row blocking.",
      url: `${SITE}/support#fn-lock-win`,
    },
    hooks: [[27, "vk 0x1b"], [5, "vk 0x05"], [300, "vk 0x12c"]],
  },
  {
    platform: "Linux",
    enter: ["window.setFullscreen(true)", MENU_HIDE],
    leave: ["window.setFullscreen(false)", MENU_SHOW],
    enterBeforeLock: true,
    rows: OTHER_ROWS,
    delay: 250,
    tip: {
      text: "Tip: enable Fn Lock for full F-row blocking.",
      url: `${SITE}/support#fn-lock-linux`,
    },
    hooks: [[27, "vk 0x1b"], [0, "vk 0x00"]],
  },
  {
    platform: "other",
    enter: ON_TOP,
    leave: OFF_TOP,
    enterBeforeLock: false,
    rows: OTHER_ROWS,
    delay: 250,
    tip: null,
    hooks: [[27, "vk 0x1b"], [255, "vk 0xff"]],
  },
];

let browser;
let q;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });
afterEach(async () => {
  await checkAndClose(q);
  q = null;
});

for (const branch of BRANCHES) {
  describe(`${branch.platform} branch`, () => {
    it("enters lock window mode around lock in the branch's order, and leaves it before unlock", async () => {
      q = await QPage.open(browser, { platform: branch.platform });
      await q.clickButton("Enter Quorvelin");
      if (branch.enterBeforeLock) {
        assert.deepEqual(await q.actions(), [...branch.enter, "lock"]);
        await q.frame();
        assert.deepEqual(await q.actions(), [], "nothing more at the next frame");
      } else {
        assert.deepEqual(await q.actions(), ["lock"], "the window waits for the next frame");
        await q.frame();
        assert.deepEqual(await q.actions(), branch.enter);
      }
      assert.equal(await q.view(), "locked");
      assert.equal(await q.containerClass(), "container locked");

      await q.pressDown();
      await q.advance(branch.delay + 2000 + 16);
      assert.deepEqual(await q.actions(), [...branch.leave, "unlock"],
        "the long-press exit does not centre the window");
      assert.equal(await q.view(), "idle");
      assert.equal(await q.containerClass(), "container");
      await q.pressUp();
    });

    it("lists the branch's checklist rows while locked, each with its dot", async () => {
      q = await QPage.open(browser, { platform: branch.platform });
      assert.equal(await q.count(".checklist"), 0, "no checklist in the idle view");
      await q.lockFromIdle();
      const rows = await q.page.$$eval(".checklist > li", (items) => items.map((li) => ({
        text: li.textContent,
        className: li.className,
        dot: li.firstElementChild.className === "icon"
          && li.firstElementChild.firstElementChild.className === "icon-dot",
      })));
      assert.deepEqual(rows, branch.rows.map((text) => ({
        text, className: "checklist-item active", dot: true,
      })));
    });

    it(branch.tip ? "shows the Fn Lock tip in the idle view only, its link opening the support page"
      : "shows no Fn Lock tip", async () => {
      q = await QPage.open(browser, { platform: branch.platform });
      if (!branch.tip) {
        assert.equal(await q.count(".fn-lock-hint"), 0);
        return;
      }
      assert.equal(await q.text(".fn-lock-hint"), branch.tip.text);
      const order = await q.page.$$eval("#root > .container > *", (nodes) => nodes.map((n) => n.className));
      assert.deepEqual(order, ["title", "cta-button", "fn-lock-hint"]);
      await q.page.click(".fn-lock-hint .hint-link");
      await q.settle();
      assert.deepEqual(await q.actions(), [`open_url ${JSON.stringify({ url: branch.tip.url })}`]);
      assert.equal(q.page.url().endsWith("/index.html"), true, "the page did not navigate away");

      await q.answer("open_url", { error: "could not open" });
      await q.page.click(".fn-lock-hint .hint-link");
      await q.settle();
      assert.equal(await q.view(), "idle", "a failed open changes nothing");

      await q.lockFromIdle();
      assert.equal(await q.count(".fn-lock-hint"), 0, "no tip while locked");
    });

    it(`starts counting a press after ${branch.delay} ms`, async () => {
      q = await QPage.open(browser, { platform: branch.platform });
      await q.lockFromIdle();
      await q.pressDown();
      await q.advance(branch.delay + 1000);
      const half = await q.fill();
      assert.ok(half > 0.49 && half <= 0.5, `fill after 1000 ms of counting: ${half}`);
      await q.pressUp();
      assert.equal(await q.fill(), 0);
      assert.deepEqual(await q.actions(), []);
    });

    it("labels hook pills with the branch's key code form", async () => {
      q = await QPage.open(browser, {
        platform: branch.platform, queued: { is_diag_mode: [{ value: true }] },
      });
      for (const [vk] of branch.hooks) await q.emit("hook-key", { vk, down: true });
      const pills = await q.page.$$eval(".diag-pill", (nodes) => nodes.map((n) => [n.className, n.textContent]));
      assert.deepEqual(pills, branch.hooks.map(([, label]) => ["diag-pill hook", label]));
    });
  });
}

describe("branches off macOS", () => {
  for (const platform of ["Windows", "Linux", "other"]) {
    it(`${platform}: a press released within 250 ms never starts counting`, async () => {
      q = await QPage.open(browser, { platform });
      await q.lockFromIdle();
      await q.pressDown();
      await q.advance(240);
      assert.equal(await q.fill(), 0);
      await q.pressUp();
      await q.advance(3000);
      assert.equal(await q.fill(), 0, "the fill never moved");
      assert.deepEqual(await q.actions(), []);
      assert.equal(await q.view(), "locked");
    });
  }
});
