// GNOME Shell's question answered "Deny": the permission view with nothing
// held, "Open Settings" opening GNOME Settings at its applications, and the
// answer kept for the app's next run. A shell of its own (gnome.test.mjs
// answers "Allow").
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";
import {
  useMutter,
  remote,
  KEY,
  frame,
  startRecorder,
  startQuorvelin,
  clickAt,
  pageBox,
  leaveOverview,
  dialogShown,
  permissionShown,
} from "./mutter_support.mjs";

useMutter({ shell: true });

// A stand-in for GNOME Settings first on the app's search path, recording
// its arguments.
function settingsStandIn(app) {
  const record = path.join(app.home.dir, "settings-opened");
  fs.writeFileSync(path.join(app.home.dir, "bin", "gnome-control-center"),
    `#!/bin/sh\nprintf '%s\\n' "$@" > "${record}"\n`, { mode: 0o755 });
  return () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8").trim() : null);
}

test("denied at GNOME's question: the permission view with nothing held, Open Settings opens GNOME Settings, and the next run is refused at once", async () => {
  await leaveOverview();
  const recorder = await startRecorder();
  let app = await startQuorvelin({ XDG_CURRENT_DESKTOP: "GNOME" });
  try {
    const opened = settingsStandIn(app);
    const page = pageBox(frame(), app.enter);
    await clickAt(...app.enter.centre);
    await h.waitFor(() => dialogShown(frame()), { what: "GNOME's question" });
    await remote.keys(KEY.ESC);  // "Deny"
    await h.waitFor(() => !dialogShown(frame()) && permissionShown(frame(), page), { what: "the permission view" });
    await sleep(1000);
    assert.ok(permissionShown(frame(), page) && !dialogShown(frame()), "still the permission view, not asked again");

    // Nothing is held: the other client gets keys and clicks.
    await recorder.focus();
    recorder.clear();
    await remote.keys(KEY.Z);
    await recorder.waitLine(/^key \d+ up$/, "a key to the other client");

    // GNOME Settings' page of each application's permissions.
    await clickAt(page.x + 200, page.y + 300);
    assert.equal(await h.waitFor(opened, { what: "GNOME Settings opened" }), "applications");

    // The answer is kept for the app: its next run is refused without a question.
    await app.close();
    app = await startQuorvelin({ XDG_CURRENT_DESKTOP: "GNOME" });
    await clickAt(...app.enter.centre);
    await h.waitFor(() => permissionShown(frame(), pageBox(frame(), app.enter)), { what: "the permission view at once" });
    assert.ok(!dialogShown(frame()), "GNOME did not ask again");
  } finally {
    await app.close();
    await recorder.stop();
  }
});
