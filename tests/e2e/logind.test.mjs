// What logind does while locked, against a stand-in for logind on the private
// system bus (lock_witness logind): the power, suspend and hibernate keys are
// held off, and a sleep waits until the lock has let go, so that a screen
// locker at the sleep gets the keyboard. Without logind the lock works as
// ever and says nothing of it.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as h from "./harness.mjs";
import {
  FREE,
  backToItsSize,
  enter,
  grabs,
  idleShown,
  longPress,
  startQuorvelin,
  startWitness,
  useLockScreen,
} from "./lock_support.mjs";

useLockScreen();

const KEYS = "handle-power-key:handle-suspend-key:handle-hibernate-key Quorvelin block";
const SLEEP = "sleep Quorvelin delay";

test("logind holds off the keys while locked, and a sleep waits until a screen locker can have the keyboard", async () => {
  const logind = startWitness("logind");
  await logind.waitLine(/^ready$/, "the logind stand-in");
  const app = await startQuorvelin();
  try {
    await enter(app);
    await logind.waitLine(new RegExp(`^inhibit ${KEYS}$`), "the key inhibitor");
    await logind.waitLine(new RegExp(`^inhibit ${SLEEP}$`), "the sleep's delay inhibitor");

    logind.clear();
    logind.child.stdin.write("suspend\n");
    const locker = await logind.waitLine(/^locker: /, "the screen locker at the sleep");
    assert.equal(locker, "locker: keyboard held pointer held");
    const said = logind.lines();
    assert.equal(said[0], "prepare-for-sleep true");
    assert.ok(said.includes("asleep after closed"), `logind waited for the lock, and not to its limit: ${said.join("; ")}`);
    assert.ok(said.indexOf(`closed ${SLEEP}`) < said.indexOf("asleep after closed"), said.join("; "));
    await logind.waitLine(new RegExp(`^closed ${KEYS}$`), "the key inhibitor's end");
    // The page heard that the lock ended without it.
    await backToItsSize(app);
    await h.waitFor(() => idleShown(app), { what: "the idle view after the sleep" });

    // An unlock by the held press closes both as well.
    logind.clear();
    await enter(app);
    await logind.waitLine(new RegExp(`^inhibit ${SLEEP}$`), "the next lock's delay inhibitor");
    await longPress();
    await logind.waitLine(new RegExp(`^closed ${KEYS}$`), "the key inhibitor's end at the unlock");
    await logind.waitLine(new RegExp(`^closed ${SLEEP}$`), "the delay inhibitor's end at the unlock");
  } finally {
    await app.close();
    await logind.stop();
  }
});

test("without logind on the system bus the lock holds and ends as ever, and nothing is said of logind", async () => {
  const app = await startQuorvelin();
  try {
    await enter(app);
    await longPress();
    assert.equal(grabs(), FREE);
    await backToItsSize(app);
    assert.doesNotMatch(app.stderr(), /logind|inhibit/i);
  } finally {
    await app.close();
  }
});
