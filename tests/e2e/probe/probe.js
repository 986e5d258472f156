// Exercises the bridge from inside the real web view and reports what it saw
// through the `open_url` command, which the test records from outside.
const q = window.__QUORVELIN__;
const REPORT = "https://probe.invalid/";

const report = (kind, value) =>
  q.invoke("open_url", { url: REPORT + kind + "?" + encodeURIComponent(JSON.stringify(value)) });

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: String(e && e.message) };
  }
}

async function probe() {
  const r = {};
  r.bridge = typeof q === "object" && Object.isFrozen(q);
  r.version = await outcome(q.app.getVersion());
  r.name = await outcome(q.app.getName());
  r.diag = await outcome(q.invoke("is_diag_mode"));
  r.unknown = await outcome(q.invoke("no_such_command"));
  r.wrongCase = await outcome(q.invoke("Lock"));
  r.missingArg = await outcome(q.invoke("open_url", {}));
  r.wrongType = await outcome(q.invoke("set_menu_visible", { visible: "true" }));
  r.menuVisible = await outcome(q.invoke("set_menu_visible", { visible: true }));
  // The web view keeps its size whether the menu bar shows or not: the window grows and shrinks instead.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 500));
  const viewHeight = async () => (await q.builtin("webview:size", {})).height;
  const withMenu = await viewHeight();
  await q.invoke("set_menu_visible", { visible: false });
  await settle();
  const withoutMenu = await viewHeight();
  await q.invoke("set_menu_visible", { visible: true });
  await settle();
  r.menuBar = { withMenu, withoutMenu, restored: await viewHeight() };
  r.setSize = await outcome(q.window.setSize(100, 100));
  r.minimize = await outcome(q.window.minimize());
  r.close = await outcome(q.window.close());
  r.setPosition = await outcome(q.window.setPosition(0, 0));
  r.innerSize = await outcome(q.window.innerSize());
  r.center = await outcome(q.window.center());

  // Messages that did not come from the bridge script: no answer, no harm.
  for (const bad of ["not json", "{}", JSON.stringify({ kind: "invoke", name: "lock", args: {} }), 42, null]) {
    try {
      window.webkit.messageHandlers.quorvelin.postMessage(bad);
    } catch (e) {
      /* a value that cannot be posted */
    }
  }
  r.afterGarbage = await outcome(q.invoke("is_diag_mode"));

  // An event sent through the native side comes back to the listener.
  r.echo = await outcome(
    new Promise(async (resolve, reject) => {
      const off = await q.event.listen("probe-echo", (e) => {
        off().then(() => resolve(e.payload), reject);
      });
      await q.event.emit("probe-echo", { n: 1, text: "h\u00e9llo \u2028" });
    }),
  );

  // Nesting up to the limit goes through, the payload back to the listener as
  // an event; past it the call is refused by its number, and so is a message
  // too large or not well-formed. A message nests its body, the args object
  // and then the payload.
  const LIMIT = 128;
  const nested = (levels) => JSON.parse("[".repeat(levels) + "]".repeat(levels));
  const depthOf = (value) => {
    let levels = 0;
    for (; Array.isArray(value); value = value[0]) levels++;
    return levels;
  };
  const deepSeen = [];
  let sentinel;
  const sentinelSeen = new Promise((resolve) => (sentinel = resolve));
  await q.event.listen("probe-deep", (e) => {
    if (e.payload === "end") sentinel();
    else deepSeen.push(depthOf(e.payload));
  });
  r.deepAtLimit = await outcome(q.event.emit("probe-deep", nested(LIMIT - 2)));
  r.deepPastLimit = await outcome(q.event.emit("probe-deep", nested(LIMIT - 1)));
  r.deepFarPast = await outcome(q.invoke("no_such_command", { a: nested(500000) }));
  await q.event.emit("probe-deep", "end");
  await sentinelSeen;
  r.deepSeen = deepSeen;
  r.tooLarge = await outcome(q.invoke("no_such_command", { a: "x".repeat(1 << 20) }));
  r.loneSurrogate = await outcome(q.invoke("no_such_command", { a: "\ud800" }));
  r.afterRefusals = await outcome(q.invoke("is_diag_mode"));

  // The page stays where it is: no new windows, no navigation elsewhere.
  r.newWindow = window.open("https://example.invalid/", "_blank");
  r.newWindow = r.newWindow === null ? null : "opened";
  const link = document.createElement("a");
  link.href = "https://example.invalid/elsewhere";
  document.body.append(link);
  link.click();
  const frame = document.createElement("iframe");
  frame.src = "https://example.invalid/framed";
  document.body.append(frame);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  r.location = location.href;
  try {
    r.frame = frame.contentWindow.location.href;
  } catch {
    r.frame = "cross-origin";
  }

  // Local storage outlasts the process.
  const runs = Number(localStorage.getItem("probe-runs") || "0") + 1;
  localStorage.setItem("probe-runs", String(runs));
  r.runs = runs;

  document.getElementById("status").textContent = "probed";
  await report("result", r);
}

await q.event.listen("show-help", (e) => report("show-help", e.payload));
await q.event.listen("show-about", (e) => report("show-about", e.payload));
probe();
