// The rendered application icons: sizes, the palette they share with the
// page, the raw window icon, the icon containers, and that the committed
// pictures still come from ui/icon.svg.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { PNG } from "pngjs";
import { UI_DIR } from "./support/harness.mjs";

const ICONS = path.resolve(UI_DIR, "../packaging/icons");
const readPng = (file) => PNG.sync.read(readFileSync(file));

function rgba(png, x, y) {
  const i = (y * png.width + x) * 4;
  return [...png.data.subarray(i, i + 4)];
}
const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));

// Points of the 256 px picture and what lies there.
const SAMPLES = [
  { what: "transparent corner", at: [0, 0], colour: null },
  { what: "transparent corner", at: [255, 255], colour: null },
  { what: "tile", at: [20, 128], colour: "#173f5f" },
  { what: "laptop lid", at: [50, 100], colour: "#20639b" },
  { what: "screen", at: [70, 140], colour: "#0a1829" },
  { what: "key", at: [57, 174], colour: "#79a1c3" },
  { what: "cloth", at: [180, 92], colour: "#e6e8ea" },
  { what: "sparkle", at: [92, 92], colour: "#e6e8ea" },
  { what: "padlock", at: [112, 170], colour: "#ffffff" },
  { what: "padlock shackle", at: [114, 130], colour: "#ffffff" },
];

function assertSamples(png) {
  for (const { what, at, colour } of SAMPLES) {
    const got = rgba(png, ...at);
    if (colour === null) assert.equal(got[3], 0, `${what} at ${at}`);
    else assert.deepEqual(got, [...hex(colour), 255], `${what} at ${at}`);
  }
}

describe("application icon", () => {
  it("the page's 256 px picture: RGBA, transparent corners, the page's palette", () => {
    const png = readPng(path.join(UI_DIR, "icon-256.png"));
    assert.deepEqual([png.width, png.height, png.colorType], [256, 256, 6]);
    assertSamples(png);
  });

  for (const size of [32, 128, 256]) {
    it(`packaging picture ${size}x${size}`, () => {
      const png = readPng(path.join(ICONS, `${size}x${size}.png`));
      assert.deepEqual([png.width, png.height, png.colorType], [size, size, 6]);
      assert.equal(rgba(png, 0, 0)[3], 0, "corner transparent");
      const middleLeft = rgba(png, Math.round(size * 0.08), Math.round(size / 2));
      assert.deepEqual(middleLeft, [...hex("#173f5f"), 255], "tile colour at the left edge");
    });
  }

  it("the 256 px packaging picture is the page's picture", () => {
    assert.ok(readFileSync(path.join(ICONS, "256x256.png")).equals(readFileSync(path.join(UI_DIR, "icon-256.png"))));
  });

  it("the window icon is the 32 px picture as 4096 bytes of straight RGBA", () => {
    const raw = readFileSync(path.join(UI_DIR, "icon-32.rgba"));
    assert.equal(raw.length, 32 * 32 * 4);
    const png = readPng(path.join(ICONS, "32x32.png"));
    assert.ok(raw.equals(png.data), "same pixels, in RGBA order, alpha not multiplied in");
    const partial = [];
    for (let i = 3; i < raw.length; i += 4) if (raw[i] > 0 && raw[i] < 255) partial.push(i - 3);
    assert.ok(partial.length > 0, "the rounded corners have partly transparent pixels");
    // Along the tile's edge the colour stays the tile's own: a premultiplied
    // picture would darken it in proportion to alpha.
    const edge = partial.filter((i) => raw[i + 3] > 64).map((i) => [...raw.subarray(i, i + 3)]);
    assert.ok(edge.some((c) => c.every((v, k) => Math.abs(v - hex("#173f5f")[k]) <= 3)));
  });

  it("a Windows .ico with six sizes up to 256", () => {
    const ico = readFileSync(path.join(ICONS, "icon.ico"));
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1], "ICO header");
    const count = ico.readUInt16LE(4);
    const sizes = Array.from({ length: count }, (_, k) => ico[6 + k * 16] || 256);
    assert.deepEqual(sizes, [16, 32, 48, 64, 128, 256]);
  });

  it("a macOS .icns holding the 32, 128 and 256 px pictures among others", () => {
    const icns = readFileSync(path.join(ICONS, "icon.icns"));
    assert.equal(icns.toString("latin1", 0, 4), "icns");
    assert.equal(icns.readUInt32BE(4), icns.length);
    const types = [];
    for (let at = 8; at < icns.length; at += icns.readUInt32BE(at + 4)) types.push(icns.toString("latin1", at, at + 4));
    for (const type of ["il32", "it32", "ic08", "ic09"]) assert.ok(types.includes(type), `${type} in ${types}`);
  });

  let rsvg = true;
  try {
    execFileSync("rsvg-convert", ["--version"], { stdio: "ignore" });
  } catch {
    rsvg = false;
  }
  it("the committed picture is what ui/icon.svg renders to", { skip: !rsvg && "rsvg-convert is not installed" }, () => {
    const fresh = PNG.sync.read(execFileSync("rsvg-convert",
      ["--width", "256", "--height", "256", "--format", "png", path.join(UI_DIR, "icon.svg")]));
    const committed = readPng(path.join(UI_DIR, "icon-256.png"));
    let worst = 0;
    for (let i = 0; i < fresh.data.length; i++) worst = Math.max(worst, Math.abs(fresh.data[i] - committed.data[i]));
    assert.ok(worst <= 2, `largest channel difference ${worst}: run scripts/render-icons.sh`);
  });
});
