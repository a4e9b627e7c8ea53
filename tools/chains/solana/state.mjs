// The chain's state on disk (`--state DIR`): one JSON file, rewritten whole after every change
// (write, fsync, rename), so a node killed at any moment leaves either the old file or the new one.

import fs from "node:fs";
import path from "node:path";

import { writeFileDurably } from "../common/durable-file.mjs";

const FILE = "solana-state.json";
const FORMAT = "pellam solana test node state";
const VERSION = 1;

export class StateStore {
  /** Creates DIR (0700) when missing. */
  constructor(dir) {
    if (fs.existsSync(dir) && !fs.statSync(dir).isDirectory()) throw new Error(`--state ${dir}: not a directory`);
    try {
      fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    } catch (e) {
      throw new Error(`--state ${dir}: ${e.message}`);
    }
    this.file = path.join(dir, FILE);
  }

  /**
   * Continues `chain` from the saved state; false when there is none yet. A state that cannot be
   * read is an error naming the file, never a reason to start over it.
   */
  load(chain) {
    let text;
    try {
      text = fs.readFileSync(this.file, "utf8");
    } catch (e) {
      if (e.code === "ENOENT") return false;
      throw this.unreadable(e.message);
    }
    let saved;
    try {
      saved = JSON.parse(text);
    } catch (e) {
      // JSON.parse quotes the text around the fault: keep control bytes of a garbled file off the terminal
      throw this.unreadable(text.length ? `not JSON (${e.message.replace(/[\u0000-\u001f\u007f]/g, "?")})` : "the file is empty");
    }
    if (!saved || saved.format !== FORMAT) throw this.unreadable("not a state file of this node");
    if (saved.version !== VERSION) throw this.unreadable(`format version ${saved.version}, this node reads ${VERSION}`);
    const cluster = saved.chain?.cluster;
    if (typeof cluster === "string" && cluster !== chain.cluster) {
      throw new Error(`the saved chain state ${this.file} holds a ${cluster} chain, not ${chain.cluster}: start with --cluster ${cluster} or another --state directory`);
    }
    try {
      chain.importState(saved.chain ?? {});
    } catch (e) {
      throw this.unreadable(e.message);
    }
    return true;
  }

  unreadable(why) {
    return new Error(`cannot load the saved chain state ${this.file}: ${why}. Move the file away to start a fresh chain.`);
  }

  /** Writes the state when it changed since the last save. */
  save(chain) {
    if (!chain.dirty) return;
    const text = JSON.stringify({ format: FORMAT, version: VERSION, savedAt: new Date().toISOString(), chain: chain.exportState() });
    writeFileDurably(this.file, text);
    chain.dirty = false;
  }
}
