// The page's bridge to the native side, injected at document start into the
// main frame of the application's own pages only.
//
//   const q = window.__QUORVELIN__;
//   await q.invoke("lock", {})                  -> JSON answer, or rejects with an Error
//   const off = await q.event.listen(name, h)   -> h({event, payload, id}); await off()
//   await q.event.unlisten(name, id)
//   await q.event.emit(name, payload)
//   await q.window.setAlwaysOnTop(true)         -> and the other window operations below
//   await q.app.getVersion() / getName() / getIdentifier()
//
// Every built-in operation is checked natively against the window's grant; a
// refused one rejects with an Error naming the operation.
(() => {
  "use strict";
  if (window.__QUORVELIN__ || window.top !== window) return;
  const TOKEN = "@TOKEN@";
  const LABEL = "@LABEL@";
  const channel = window.webkit.messageHandlers.quorvelin;
  const handlers = new Map();  // listener id -> {event, handler}
  const pending = new Map();   // call id -> {resolve, reject}
  let nextCall = 1;

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      if (typeof name !== "string") throw new TypeError("name must be a string");
      const id = nextCall++;
      // The call's number goes ahead of the body, so that the native side can
      // answer it even when it refuses the body (too large, too deep, not
      // well-formed): every call is settled.
      const body = JSON.stringify({ kind, name, args: args === undefined ? {} : args });
      const text = TOKEN + " " + id + " " + body;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        throw e;
      }
    });
  }

  function reply(id, answer) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(new Error(answer.error));
  }

  const builtin = (op, args) => send("builtin", op, args);

  function dispatch(event, payload) {
    for (const [id, entry] of handlers) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, payload, id });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const event = Object.freeze({
    async listen(name, handler) {
      if (typeof handler !== "function") throw new TypeError("handler must be a function");
      const id = await builtin("event:listen", { event: name });
      handlers.set(id, { event: name, handler });
      return () => event.unlisten(name, id);
    },
    async unlisten(name, id) {
      await builtin("event:unlisten", { event: name, id });
      handlers.delete(id);
    },
    emit: (name, payload = null) => builtin("event:emit", { event: name, payload }),
  });

  const on = (op) => (value) => builtin(op, { value: !!value });
  const query = (op) => () => builtin(op, {});
  const win = Object.freeze({
    label: LABEL,
    setAlwaysOnTop: on("window:set_always_on_top"),
    setSimpleFullscreen: on("window:set_simple_fullscreen"),
    setFullscreen: on("window:set_fullscreen"),
    setResizable: on("window:set_resizable"),
    center: query("window:center"),
    toggleMaximize: query("window:toggle_maximize"),
    innerSize: query("window:inner_size"),
    outerSize: query("window:outer_size"),
    innerPosition: query("window:inner_position"),
    outerPosition: query("window:outer_position"),
    scaleFactor: query("window:scale_factor"),
    title: query("window:title"),
    theme: query("window:theme"),
    isAlwaysOnTop: query("window:is_always_on_top"),
    isDecorated: query("window:is_decorated"),
    isFocused: query("window:is_focused"),
    isFullscreen: query("window:is_fullscreen"),
    isMaximized: query("window:is_maximized"),
    isMinimized: query("window:is_minimized"),
    isResizable: query("window:is_resizable"),
    isVisible: query("window:is_visible"),
    // Present so that a page may ask; the grant decides.
    setSize: (width, height) => builtin("window:set_size", { width, height }),
    setPosition: (x, y) => builtin("window:set_position", { x, y }),
    minimize: query("window:minimize"),
    close: query("window:close"),
  });

  const app = Object.freeze({
    getVersion: query("app:version"),
    getName: query("app:name"),
    getIdentifier: query("app:identifier"),
  });

  Object.defineProperty(window, "__QUORVELIN__", {
    value: Object.freeze({
      invoke: (command, args = {}) => send("invoke", command, args),
      builtin,
      event,
      window: win,
      app,
      [Symbol.for("quorvelin.dispatch." + TOKEN)]: dispatch,
      [Symbol.for("quorvelin.reply." + TOKEN)]: reply,
    }),
    writable: false,
    configurable: false,
  });
})();
