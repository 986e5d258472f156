// A cloth over a locked machine under a Wayland compositor, as a cleaning run
// really goes: chords of one to four keys over every key code, short clicks
// of each button, scrolls, moves and, where the compositor's test input has a
// touchscreen, touches of one to four fingers. It goes through a commanded
// device of the file's (commandedPointer: its move, down, up, scroll, key
// and touch commands). The same seed gives the same cloth on any machine; a
// failing run names its seed, and QUORVELIN_CLOTH_SEED=N replays it.
import { setTimeout as sleep } from "node:timers/promises";
import * as h from "./harness.mjs";

// Key codes as evdev numbers them: an X server's 8 to 255, less 8.
const FIRST_KEY = 1;
const LAST_KEY = 247;

// xorshift32, as the X11 cloth draws its own.
function draws(seed) {
  let state = (seed | 1) >>> 0;
  return (below) => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state % below;
  };
}

// The cloth as steps: each the commands given at once, then a pause in ms.
// `skip(down, key)` leaves out a key that would be pressed while the keys
// `down` are held, and `fingers` is the most that touch the screen at once
// (for what the compositor keeps for itself whatever a program asks, which
// the test names).
export function clothSteps(seed, chords, { touches = false, fingers: most = 4, skip = () => false } = {}) {
  const next = draws(seed);
  const { width: W, height: H } = h.SCREEN;
  const steps = [];
  const step = (commands, pause) => steps.push({ commands, pause });
  for (let n = 0; n < chords; n++) {
    const kind = next(20);
    if (kind < 15) {
      const down = [];
      const count = 1 + next(4);
      for (let i = 0; i < count; i++) {
        const key = FIRST_KEY + next(LAST_KEY - FIRST_KEY + 1);
        if (down.includes(key) || skip(down, key)) continue;
        down.push(key);
        step([`key ${key} down`], next(6));
      }
      const held = next(40);
      // Let go in any order.
      const up = [];
      while (down.length) up.push(`key ${down.splice(next(down.length), 1)[0]} up`);
      step([], 5 + held);
      step(up, 0);
    } else if (kind === 15) {
      const button = 1 + next(3);
      step([`down ${button}`], next(80));
      step([`up ${button}`], 0);
    } else if (kind === 16) {
      step(["scroll"], 0);
    } else if (kind === 17 || !touches) {
      step([`move ${next(W)} ${next(H)}`], 0);
    } else {
      // Fingers put down, moved a few times together, lifted.
      const fingers = Array.from({ length: 1 + (next(4) % most) }, () => [next(W), next(H)]);
      step(fingers.map(([x, y], i) => `touch down ${i} ${x} ${y}`), next(60));
      for (let moves = next(4); moves > 0; moves--) {
        const [dx, dy] = [next(301) - 150, next(301) - 150];
        step(fingers.map(([x, y], i) => {
          fingers[i] = [Math.min(W - 1, Math.max(0, x + dx)), Math.min(H - 1, Math.max(0, y + dy))];
          return `touch move ${i} ${fingers[i][0]} ${fingers[i][1]}`;
        }), 10);
      }
      step(fingers.map((_, i) => `touch up ${i}`), 0);
    }
    step([], 1 + next(4));
  }
  return steps;
}

// Gives `device` the cloth's steps at their pace, and waits until the
// compositor has taken all of them.
export async function wipe(device, seed, chords, options) {
  const given = [];
  const taken = device.taken();
  try {
    for (const { commands, pause } of clothSteps(seed, chords, options)) {
      for (const command of commands) {
        given.push(command);
        device.write(command);
      }
      if (pause) await sleep(pause);
    }
    await device.settled("cloth", 120000);
  } catch (e) {
    // Where the cloth stopped: the last commands taken and the first not.
    const at = device.taken() - taken;
    e.message += ` (the cloth stopped at its command ${at + 1} of ${given.length}, after ` +
      `${JSON.stringify(given.slice(Math.max(0, at - 12), at))}, at ${JSON.stringify(given[at])})`;
    throw e;
  }
}

// Runs `run(seed)` for the seed QUORVELIN_CLOTH_SEED names, or for `count`
// new ones; a failure names its seed.
export async function forEachSeed(t, run, count = 1) {
  const given = process.env.QUORVELIN_CLOTH_SEED;
  const seeds = given ? [Number(given)] : Array.from({ length: count }, () => Math.floor(Math.random() * 0xffffffff));
  for (const seed of seeds) {
    t.diagnostic(`cloth seed ${seed}`);
    try {
      await run(seed);
    } catch (e) {
      e.message = `cloth seed ${seed} (QUORVELIN_CLOTH_SEED=${seed} replays it): ${e.message}`;
      throw e;
    }
  }
}
