// Stand-in for the native bridge, installed before the page's own scripts.
// Runs inside the page (passed to addInitScript), so it must stay
// self-contained. It mirrors the shape of the shell's window.__QUORVELIN__ and
// records every command, window operation and listener in one ordered log.
//
// Each operation is answered from a per-operation queue of behaviours that the
// test fills ({value}, {error} or {hold}); an empty queue falls back to the
// default answers. A held call stays pending until the test releases it.
export function installMockBridge({ platform, queued }) {
  Object.defineProperty(Navigator.prototype, "platform", {
    get: () => platform,
    configurable: true,
  });

  const defaults = {
    lock: { value: "ok" },
    unlock: { value: null },
    is_diag_mode: { value: false },
    set_menu_visible: { value: null },
    open_url: { value: null },
    open_accessibility_settings: { value: null },
    "app.getVersion": { value: "1.0.1" },
  };
  const queues = new Map(Object.entries(queued || {}).map(([op, list]) => [op, [...list]]));
  const held = [];
  const calls = [];
  const listeners = new Map(); // id -> {name, handler}
  let nextListenerId = 1;

  function settle(behaviour, resolve, reject) {
    if ("error" in behaviour) reject(new Error(behaviour.error));
    else resolve(behaviour.value);
  }

  function perform(op, entry) {
    calls.push(entry);
    const queue = queues.get(op);
    const behaviour = (queue && queue.length ? queue.shift() : null) || defaults[op] || { value: undefined };
    return new Promise((resolve, reject) => {
      if (behaviour.hold) held.push({ op, resolve, reject });
      else settle(behaviour, resolve, reject);
    });
  }

  const windowOp = (name) => (value) =>
    perform(`window.${name}`, `window.${name}(${value === undefined ? "" : JSON.stringify(value)})`);

  const event = {
    listen(name, handler) {
      const id = nextListenerId++;
      listeners.set(id, { name, handler });
      calls.push(`listen ${name}`);
      return Promise.resolve(() => event.unlisten(name, id));
    },
    unlisten(name, id) {
      calls.push(`unlisten ${name}`);
      listeners.delete(id);
      return Promise.resolve();
    },
  };

  window.__QUORVELIN__ = Object.freeze({
    invoke(command, args = {}) {
      const shown = Object.keys(args).length ? ` ${JSON.stringify(args)}` : "";
      return perform(command, `${command}${shown}`);
    },
    event: Object.freeze(event),
    window: Object.freeze({
      label: "main",
      setAlwaysOnTop: windowOp("setAlwaysOnTop"),
      setSimpleFullscreen: windowOp("setSimpleFullscreen"),
      setFullscreen: windowOp("setFullscreen"),
      center: () => perform("window.center", "window.center()"),
    }),
    app: Object.freeze({
      getVersion: () => perform("app.getVersion", "app.getVersion()"),
    }),
  });

  window.__mock = {
    calls,
    answer(op, ...behaviours) {
      if (!queues.has(op)) queues.set(op, []);
      queues.get(op).push(...behaviours);
    },
    heldCount(op) {
      return held.filter((h) => h.op === op).length;
    },
    release(op, behaviour) {
      const index = held.findIndex((h) => h.op === op);
      if (index < 0) throw new Error(`no held call of ${op}`);
      const [call] = held.splice(index, 1);
      settle(behaviour, call.resolve, call.reject);
    },
    emit(name, payload) {
      for (const [id, entry] of [...listeners]) {
        if (entry.name === name) entry.handler({ event: name, payload, id });
      }
    },
    listenerNames() {
      return [...listeners.values()].map((entry) => entry.name);
    },
  };
}
