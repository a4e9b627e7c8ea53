// Where the node keeps its chain between runs (--state DIR): one journal of JSON lines in a private
// folder. Every change is appended as one line before the call that made it answers; at start the
// journal is read back and rewritten compacted (write-then-rename), so a node killed at any moment
// leaves either the old file or the new one, plus at most one torn last line, which is ignored.
// Node built-ins only; what a record holds is the node's business.

import fs from "node:fs";
import path from "node:path";

import { takeStateLock } from "../common/state-lock.mjs";

// Bigints (balances, token amounts, fees) as {"$big": "…"}, so they come back exact and as bigints.
const encode = (value) => JSON.stringify(value, (_k, v) => (typeof v === "bigint" ? { $big: v.toString() } : v));
const decode = (text) => JSON.parse(text, (_k, v) =>
  (v && typeof v === "object" && typeof v.$big === "string" && Object.keys(v).length === 1 ? BigInt(v.$big) : v));
export const recordText = encode; // the line a value is saved as (used to see what changed)

export class StateError extends Error {}

// `fatal(message)` is called when a write fails: the node must stop rather than answer for a change it
// could not save.
export function openStateDir(dir, { name, log, fatal }) {
  let st;
  try {
    st = fs.statSync(dir);
  } catch {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    fs.chmodSync(dir, 0o700); // whatever the umask
    st = fs.statSync(dir);
  }
  if (!st.isDirectory()) throw new StateError(`--state ${dir} is not a folder`);
  const file = path.join(dir, `${name}.jsonl`);
  const tmp = `${file}.tmp`;
  const lock = takeStateLock(path.join(dir, `${name}.lock`), dir, (message) => new StateError(message));
  let fd = null;

  const writeAll = (handle, text) => {
    const buf = Buffer.from(text, "utf8");
    for (let off = 0; off < buf.length;) off += fs.writeSync(handle, buf, off, buf.length - off);
  };

  return {
    file,
    exists: () => fs.existsSync(file),

    // The records in order; a torn last line (no newline at its end) is dropped with a note, anything
    // else unreadable is a StateError naming the file and line.
    load() {
      const text = fs.readFileSync(file, "utf8");
      if (!text) throw new StateError(`${file} is empty`);
      const lines = text.split("\n");
      const torn = lines.pop();
      if (torn) log(`${file}: ignoring a torn last record (${Buffer.byteLength(torn)} bytes), left by a node killed mid-write`);
      return lines.map((line, i) => {
        try {
          const r = decode(line);
          if (!r || typeof r !== "object" || Array.isArray(r)) throw new Error("not a JSON object");
          return r;
        } catch (e) {
          throw new StateError(`${file}: line ${i + 1} is not a saved record (${e.message})`);
        }
      });
    },

    // Replaces the journal with `records` (write, fsync, rename, fsync the folder), then appends to it.
    rewrite(records) {
      if (fd !== null) fs.closeSync(fd);
      const out = fs.openSync(tmp, "w", 0o600);
      try {
        let chunk = "";
        for (const r of records) {
          chunk += encode(r) + "\n";
          if (chunk.length > 1 << 20) { writeAll(out, chunk); chunk = ""; }
        }
        writeAll(out, chunk);
        fs.fsyncSync(out);
      } finally {
        fs.closeSync(out);
      }
      fs.renameSync(tmp, file);
      const d = fs.openSync(dir, "r");
      try { fs.fsyncSync(d); } finally { fs.closeSync(d); }
      fd = fs.openSync(file, "a", 0o600);
    },

    // One line per change. The page cache is enough against a killed process; no fsync per block.
    append(record) {
      try {
        writeAll(fd, encode(record) + "\n");
      } catch (e) {
        fatal(`cannot write ${file}: ${e.message}; stopping, since a change that is not saved must not be answered as done`);
      }
    },

    release: () => lock.release(),
  };
}

