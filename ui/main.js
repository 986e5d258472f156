// Quorvelin's page: the idle, locked and permission views, the long-press
// exit, the help and about overlays and the diagnostics stack. Everything
// native goes through the bridge that the shell injects before this runs.

// The build writes the product site's address here (no trailing slash).
const SITE = "@QUORVELIN_SITE@";
const ICON_PATH = "/assets/128x128@2x-DNDWLqFD.png";

const LONG_PRESS_MS = 2000;
const START_DELAY_MS = 250;
const PILL_LIFETIME_MS = 2000;
const MAX_PILLS = 8;
const HELP_SEEN_KEY = "help-seen";

const platform = String(navigator.platform || "").toLowerCase();
const isMac = platform.startsWith("mac");
const isWindows = platform.startsWith("win");
const isLinux = platform.startsWith("linux");

const CHECKLIST_ROWS = isMac
  ? ["Keyboard disabled", "Touch Bar hidden", "Clicking disabled",
     "Long-press power button still works"]
  : ["Keyboard disabled", "Cursor hidden", "Clicking disabled",
     "Long-press power button still works"];

const bridge = window.__QUORVELIN__;
const invoke = (command, args) => bridge.invoke(command, args);
const ignore = () => {};

// Each step waits for the one before; the first failure ends the sequence
// and rejects, so the caller decides whether it matters.
async function enterLockWindowMode(win) {
  if (isLinux) {
    await win.setFullscreen(true);
    await invoke("set_menu_visible", { visible: false });
    return;
  }
  if (isWindows) await invoke("set_menu_visible", { visible: false });
  await win.setAlwaysOnTop(true);
  await win.setSimpleFullscreen(true);
}

async function leaveLockWindowMode(win) {
  if (isLinux) {
    await win.setFullscreen(false);
    await invoke("set_menu_visible", { visible: true });
    return;
  }
  await win.setSimpleFullscreen(false);
  await win.setAlwaysOnTop(false);
  if (isWindows) await invoke("set_menu_visible", { visible: true });
}

function hookLabel(vk) {
  return isMac ? `kc ${vk}` : `vk 0x${vk.toString(16).padStart(2, "0")}`;
}

function keyLabel(key) {
  if (key === " ") return "Space";
  return [...key].length === 1 ? key.toUpperCase() : key;
}

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  node.append(...children);
  return node;
}

function button(text, onClick) {
  const node = el("button", { className: "cta-button", type: "button" },
    el("span", { className: "label" }, text));
  node.addEventListener("click", onClick);
  return node;
}

// Puts exactly `wanted` under `parent`, in that order, without detaching any
// node that stays: a pill's fade animation would restart if it were moved.
function syncChildren(parent, wanted) {
  const keep = new Set(wanted);
  for (const child of [...parent.children]) {
    if (!keep.has(child)) child.remove();
  }
  wanted.forEach((node, i) => {
    const at = parent.children[i] ?? null;
    if (at !== node) parent.insertBefore(node, at);
  });
}

function readHelpSeen() {
  try {
    return Boolean(localStorage.getItem(HELP_SEEN_KEY));
  } catch {
    return false;
  }
}

function writeHelpSeen() {
  try {
    localStorage.setItem(HELP_SEEN_KEY, "1");
  } catch {
    // Storage refused: help simply comes back on the next start.
  }
}

function mount(root) {
  const state = {
    locked: false,
    permissionRequired: false,
    // Why the lock was refused: "no_permission", or "secure_input" when
    // another app holds the keyboard (macOS's Secure Keyboard Entry).
    refusal: "no_permission",
    progress: 0,
    pressStart: null,
    helpShown: !readHelpSeen(),
    aboutShown: false,
    version: "",
    diag: false,
    pills: [],
  };
  let frameRequest = null;
  let startTimer = null;
  let pillCounter = 0;
  let torn = false;
  const unlisteners = [];

  // --- elements -----------------------------------------------------------

  const container = el("div", { className: "container" });
  const title = el("h1", { className: "title" }, "Quorvelin");
  const checklist = el("ul", { className: "checklist" },
    ...CHECKLIST_ROWS.map((text) => el("li", { className: "checklist-item active" },
      el("span", { className: "icon" }, el("span", { className: "icon-dot" })),
      text)));

  const diagStack = el("div", { className: "diag-stack" });

  const helpDialog = el("div", { className: "help-dialog" },
    el("h2", {}, "How to Use"),
    el("ol", {},
      el("li", {}, "Press the button to start."),
      el("li", {}, "Clean your keyboard, trackpad, and screen."),
      el("li", {}, "Hold down to stop.")),
    button("Got It", dismissHelp));
  const helpOverlay = el("div", { className: "help-overlay" }, helpDialog);
  helpOverlay.addEventListener("click", (e) => {
    if (e.target === helpOverlay) dismissHelp();
  });
  helpDialog.addEventListener("click", (e) => e.stopPropagation());

  const aboutVersion = el("p", { className: "about-version" });
  const aboutDialog = el("div", { className: "about-dialog" },
    el("img", { className: "about-icon", src: ICON_PATH, alt: "Quorvelin" }),
    el("h2", { className: "about-title" }, "Quorvelin"),
    aboutVersion);
  const aboutOverlay = el("div", { className: "about-overlay" }, aboutDialog);
  aboutOverlay.addEventListener("click", (e) => {
    if (e.target === aboutOverlay) {
      state.aboutShown = false;
      render();
    }
  });
  aboutDialog.addEventListener("click", (e) => e.stopPropagation());

  const permissionView = [
    el("p", { className: "permission-msg" }, "Accessibility permission is required."),
    button("Open Settings", () => {
      invoke("open_accessibility_settings").catch(ignore);
    }),
  ];

  const secureInputView = [
    el("p", { className: "permission-msg" },
      "Another app is using Secure Keyboard Entry, so keys cannot be blocked. " +
      "Close its password field or turn Secure Keyboard Entry off, then try again."),
    button("Try Again", () => retryLock().catch(ignore)),
  ];

  const fill = el("div", { className: "fill" });
  const lockedView = [
    el("div", { className: "exit-hint" }, fill,
      el("span", { className: "label" }, "Long Press To Exit")),
  ];

  const idleView = [button("Enter Quorvelin", () => enter().catch(ignore))];
  if (isWindows || isLinux) {
    const url = `${SITE}/support#${isWindows ? "fn-lock-win" : "fn-lock-linux"}`;
    const link = el("a", { className: "hint-link", href: url }, "Fn Lock");
    link.addEventListener("click", (e) => {
      e.preventDefault();
      invoke("open_url", { url }).catch(ignore);
    });
    idleView.push(el("p", { className: "fn-lock-hint" }, "Tip: enable", " ", link, " ",
      isWindows ? "(Fn + Esc) for full F-row blocking." : "for full F-row blocking."));
  }

  container.append(title);
  root.replaceChildren(container);

  // --- rendering ----------------------------------------------------------

  function currentView() {
    if (state.permissionRequired) return "permission";
    return state.locked ? "locked" : "idle";
  }

  function render() {
    if (torn) return;
    const view = currentView();
    container.className = state.locked ? "container locked" : "container";
    const children = [title];
    if (view === "locked") children.push(checklist);
    if (state.pills.length > 0) children.push(diagStack);
    if (state.helpShown) children.push(helpOverlay);
    if (state.aboutShown) children.push(aboutOverlay);
    if (view === "permission") children.push(...(state.refusal === "secure_input" ? secureInputView : permissionView));
    else if (view === "locked") children.push(...lockedView);
    else children.push(...idleView);
    syncChildren(container, children);
    syncChildren(diagStack, state.pills.map((pill) => pill.element));
    drawProgress();
    aboutVersion.textContent = `Version ${state.version}`;
    syncListeners();
  }

  function drawProgress() {
    fill.style.width = `${state.progress * 100}%`;
  }

  // Listeners that exist only in some states are attached and detached here,
  // so that every state change keeps them in step.
  const attached = { press: false, permission: false, diagKeys: false };

  function toggle(name, want, target, pairs) {
    if (attached[name] === want) return;
    attached[name] = want;
    for (const [type, handler] of pairs) {
      if (want) target.addEventListener(type, handler);
      else target.removeEventListener(type, handler);
    }
  }

  const pressListeners = [
    ["mousedown", onPress],
    ["mouseup", onRelease],
    ["mouseleave", onRelease],
    ["contextmenu", (e) => e.preventDefault()],
  ];
  const permissionListeners = [["focus", retryLock]];
  const diagKeyListeners = [
    ["keydown", (e) => addPill(keyLabel(e.key), "key")],
    ["blur", () => addPill("focus lost", "focus")],
  ];

  function syncListeners() {
    toggle("press", state.locked && !torn, container, pressListeners);
    toggle("permission", state.permissionRequired && !torn, window, permissionListeners);
    toggle("diagKeys", state.diag && state.locked && !torn, window, diagKeyListeners);
  }

  // --- lock flows ---------------------------------------------------------

  function setLocked(locked) {
    // A press still being counted when the view stops being locked must not
    // run on and end a later lock by itself.
    if (!locked) cancelPress();
    state.locked = locked;
  }

  function enterAtNextFrame(win) {
    requestAnimationFrame(() => {
      enterLockWindowMode(win).catch(ignore);
    });
  }

  async function enter() {
    const win = bridge.window;
    if (isLinux) await enterLockWindowMode(win);
    const answer = await invoke("lock");
    if (answer === "ok") {
      setLocked(true);
      render();
      if (!isLinux) enterAtNextFrame(win);
      return;
    }
    if (isLinux) await leaveLockWindowMode(win);
    state.permissionRequired = true;
    state.refusal = answer === "secure_input" ? answer : "no_permission";
    render();
  }

  async function retryLock() {
    let answer;
    try {
      answer = await invoke("lock");
    } catch {
      return;
    }
    if (answer !== "ok") {
      const refusal = answer === "secure_input" ? answer : "no_permission";
      if (refusal !== state.refusal) {
        state.refusal = refusal;
        render();
      }
      return;
    }
    state.permissionRequired = false;
    setLocked(true);
    render();
    enterAtNextFrame(bridge.window);
  }

  // --- long press -----------------------------------------------------------

  function cancelPress() {
    if (startTimer !== null) clearTimeout(startTimer);
    if (frameRequest !== null) cancelAnimationFrame(frameRequest);
    startTimer = null;
    frameRequest = null;
    state.pressStart = null;
  }

  function startCounting() {
    state.pressStart = Date.now();
    frameRequest = requestAnimationFrame(tick);
  }

  function onPress() {
    cancelPress();
    state.progress = 0;
    drawProgress();
    if (isMac) {
      startCounting();
    } else {
      startTimer = setTimeout(() => {
        startTimer = null;
        startCounting();
      }, START_DELAY_MS);
    }
  }

  function onRelease() {
    cancelPress();
    state.progress = 0;
    drawProgress();
  }

  function tick() {
    frameRequest = null;
    if (state.pressStart === null) return;
    const elapsed = Date.now() - state.pressStart;
    state.progress = Math.min(Math.max(elapsed / LONG_PRESS_MS, 0), 1);
    drawProgress();
    if (state.progress < 1) {
      frameRequest = requestAnimationFrame(tick);
      return;
    }
    state.pressStart = null;
    exitLock().catch(ignore);
  }

  // Leaves the fill full on failure, so a new long press tries it all again.
  async function exitLock() {
    await leaveLockWindowMode(bridge.window);
    await invoke("unlock");
    setLocked(false);
    state.progress = 0;
    render();
  }

  async function autoUnlock() {
    cancelPress();
    state.progress = 0;
    render();
    const win = bridge.window;
    try {
      await leaveLockWindowMode(win);
    } catch {
      // The native side has already let go; the window still has to come back.
    }
    win.center().catch(ignore);
    try {
      await invoke("unlock");
    } catch {
      // Nothing is left to release by now.
    }
    setLocked(false);
    render();
  }

  // --- overlays -------------------------------------------------------------

  function dismissHelp() {
    state.helpShown = false;
    render();
    writeHelpSeen();
  }

  function addPill(label, kind) {
    pillCounter += 1;
    const id = pillCounter;
    const element = el("div", { className: `diag-pill ${kind}` }, label);
    state.pills = [...state.pills.slice(-(MAX_PILLS - 1)), { id, label, kind, element }];
    render();
    setTimeout(() => {
      const before = state.pills.length;
      state.pills = state.pills.filter((pill) => pill.id !== id);
      if (state.pills.length !== before) render();
    }, PILL_LIFETIME_MS);
  }

  // --- native events --------------------------------------------------------

  function listen(name, handler) {
    const pending = bridge.event.listen(name, handler);
    unlisteners.push(pending);
    pending.catch(ignore);
  }

  listen("auto-unlock", () => { autoUnlock(); });
  listen("show-help", () => {
    state.helpShown = true;
    render();
  });
  listen("show-about", () => {
    state.aboutShown = true;
    render();
  });

  bridge.app.getVersion().then((version) => {
    state.version = String(version);
    render();
  }, ignore);

  invoke("is_diag_mode").then((on) => {
    if (on !== true || torn) return;
    state.diag = true;
    listen("hook-key", ({ payload }) => {
      if (payload && payload.down === true && Number.isInteger(payload.vk)) {
        addPill(hookLabel(payload.vk), "hook");
      }
    });
    render();
  }, ignore);

  render();

  return function teardown() {
    if (torn) return;
    torn = true;
    cancelPress();
    syncListeners();
    for (const pending of unlisteners) {
      pending.then((unlisten) => unlisten()).catch(ignore);
    }
  };
}

const teardown = mount(document.getElementById("root"));
window.addEventListener("pagehide", teardown, { once: true });
