// What the lock's benchmarks read of a program's processes from /proc.
import fs from "node:fs";

// `pid` and every process below it, each once.
export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      for (const task of fs.readdirSync(`/proc/${all[i]}/task`)) {
        const children = fs.readFileSync(`/proc/${all[i]}/task/${task}/children`, "utf8").trim();
        if (children) all.push(...children.split(/\s+/).map(Number));
      }
    } catch {}
  }
  return [...new Set(all)];
}
