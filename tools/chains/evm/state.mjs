// Persistence for evm-node.mjs (`--state DIR`). Hardhat 2 cannot dump its state, so the node keeps a
// journal of every state-changing request and replays it at start. The journal (DIR/chain.jsonl) is one
// JSON header line, then one line per step: an array of the requests one client call made, each with
// what it mined, so that replay can put every block at its original timestamp and prove that it came
// out the same (transaction and block hashes).
//
// Only whole lines count: a line is appended and fsynced before the call that made it answers, and a
// last line without its newline (a write cut short) is dropped. Anything else that does not read is a
// startup error naming the file; the node never starts fresh over a state it could not load.

import fs from "node:fs";
import path from "node:path";

import { writeFileDurably } from "../common/durable-file.mjs";
import { takeStateLock } from "../common/state-lock.mjs";

const FORMAT = "pellam-evm-journal/1";
const FILE = "chain.jsonl";

// The requests that change the chain. evm_* and hardhat_* are staging calls; the few that only read
// are left out so that polling them does not grow the journal.
const READ_ONLY = new Set(["hardhat_metadata", "hardhat_getAutomine", "hardhat_getStackTraceFailuresCount"]);
export function isStateChanging(method) {
  if (method === "eth_sendRawTransaction" || method === "eth_sendTransaction") return true;
  return (method.startsWith("evm_") || method.startsWith("hardhat_")) && !READ_ONLY.has(method);
}
// Their answers do not depend on the wall clock, so replay must give the same ones.
const SAME_ANSWER = new Set(["eth_sendRawTransaction", "eth_sendTransaction", "evm_snapshot"]);

// ---------------------------------------------------------------- the directory

// Opens DIR (created 0700 if missing) and takes its lock; `saved` is null for a fresh state, else the
// journal's header and steps. Throws a message naming the file for anything it cannot read.
export function openState(dir) {
  try {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  } catch (e) {
    throw new Error(`--state ${dir}: ${e.code === "EEXIST" ? "not a directory" : e.message}`);
  }
  takeStateLock(path.join(dir, "lock"), dir);
  const file = path.join(dir, FILE);
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (e) {
    if (e.code === "ENOENT") return { dir, file, saved: null };
    throw cannotLoad(file, e.message);
  }
  return { dir, file, saved: parseJournal(file, text) };
}

export function cannotLoad(file, reason) {
  return new Error(`cannot load the saved chain state ${file}: ${reason} ` +
    "(the file is left as it is; an empty --state directory starts a new chain)");
}

function parseJournal(file, text) {
  let length = text.length;
  let torn = 0;
  if (length && !text.endsWith("\n")) { // a write cut short: never acknowledged, so not part of the state
    length = text.lastIndexOf("\n") + 1;
    torn = text.length - length;
  }
  const lines = text.slice(0, length).split("\n").slice(0, -1);
  const json = (line, n) => {
    try { return JSON.parse(line); } catch { throw cannotLoad(file, `line ${n} is not JSON`); }
  };
  if (!lines.length) throw cannotLoad(file, "it holds no header");
  const header = json(lines[0], 1);
  if (header?.format !== FORMAT || !Number.isSafeInteger(header.chainId) || !Number.isSafeInteger(header.genesis)) {
    throw cannotLoad(file, `line 1 is not a ${FORMAT} header`);
  }
  const steps = lines.slice(1).map((line, i) => {
    const step = json(line, i + 2);
    const sound = Array.isArray(step) && step.length > 0 &&
      step.every((r) => typeof r?.m === "string" && Array.isArray(r.p) && Number.isFinite(r.o));
    if (!sound) throw cannotLoad(file, `line ${i + 2} is no journal step`);
    return { line: i + 2, requests: step };
  });
  // The first step is the chain's setup, written together with the header: without it there is no chain.
  if (!steps.length) throw cannotLoad(file, "it holds no steps after its header");
  return { header, steps, bytes: Buffer.byteLength(text.slice(0, length)), torn };
}

// ---------------------------------------------------------------- writing

// Writes a fresh state's header and first steps in one go (write, fsync, rename), so a node killed
// during its setup leaves no state behind rather than half of one.
export function createJournal(state, header, steps) {
  const text = [{ format: FORMAT, ...header }, ...steps].map((x) => JSON.stringify(x) + "\n").join("");
  writeFileDurably(state.file, text);
  syncDir(state.dir);
  return openAppend(state.file, Buffer.byteLength(text));
}

// Appends to a loaded journal, cutting off a torn last line first.
export function continueJournal(state) {
  return openAppend(state.file, state.saved.bytes);
}

function openAppend(file, validBytes) {
  const fd = fs.openSync(file, "r+");
  fs.ftruncateSync(fd, validBytes);
  let position = validBytes;
  return {
    append(step) {
      const buf = Buffer.from(JSON.stringify(step) + "\n");
      fs.writeSync(fd, buf, 0, buf.length, position);
      fs.fsyncSync(fd);
      position += buf.length;
    },
  };
}

function syncDir(dir) {
  const fd = fs.openSync(dir, "r");
  try { fs.fsyncSync(fd); } finally { fs.closeSync(fd); }
}

// ---------------------------------------------------------------- recording

// Runs state-changing requests one at a time (so each one's blocks are its own) and hands each step to
// `sink` when it ends, even when it failed part way: the journal must hold what the chain did. With a
// null sink nothing is recorded or serialised: the node behaves as it does without --state.
export function makeRecorder(provider, sink) {
  const raw = (method, params = []) => provider.request({ method, params });
  const plain = (method, ...params) => raw(method, params);
  let queue = Promise.resolve();
  let broken = null;

  async function record(method, params, step) {
    const entry = { m: method, p: structuredClone(params) }; // as sent: hardhat fills in missing fields in place
    const before = Number(await raw("eth_blockNumber"));
    const result = await raw(method, params);
    if (result !== undefined) entry.r = result;
    const latest = await raw("eth_getBlockByNumber", ["latest", false]);
    const n = Number(latest.number);
    if (n > before) {
      const first = n === before + 1 ? latest : await raw("eth_getBlockByNumber", [`0x${(before + 1).toString(16)}`, false]);
      entry.b = { t: Number(first.timestamp), n, h: latest.hash };
    }
    // The clock offset after the request: restored after a replay, so blocks keep their distance to the wall clock.
    entry.o = Number(await raw("evm_increaseTime", [0]));
    step.push(entry);
    return result;
  }

  return {
    // fn(rpc) runs alone; rpc(method, ...params) records what changes the chain.
    exclusive(fn) {
      if (!sink) return fn(plain);
      const run = queue.then(async () => {
        if (broken) throw new Error(`the state can no longer be saved (${broken}); nothing was changed`);
        const step = [];
        const rpc = (method, ...params) => (isStateChanging(method) ? record(method, params, step) : raw(method, params));
        try {
          return await fn(rpc);
        } finally {
          if (step.length) {
            try {
              sink(step);
            } catch (e) {
              broken = e.message;
              throw new Error(`the change was made but could not be saved: ${e.message}`);
            }
          }
        }
      });
      queue = run.catch(() => {});
      return run;
    },
    recording: Boolean(sink),
  };
}

// ---------------------------------------------------------------- replay

// Replays the saved steps onto a chain that hardhat started at the saved genesis time, then restores the
// clock offset. Throws naming the file and line where the chain came out differently: a journal edited
// by hand, or written by another hardhat.
export async function replay(provider, state) {
  const rpc = (method, ...params) => provider.request({ method, params });
  const { steps } = state.saved;
  let offset = null, requests = 0;
  for (const { line, requests: step } of steps) {
    for (const r of step) {
      const differs = (what) => cannotLoad(state.file, `line ${line} (${r.m}) ${what} on replay`);
      let result;
      try {
        if (r.b) await rpc("evm_setNextBlockTimestamp", r.b.t);
        result = await provider.request({ method: r.m, params: r.p });
      } catch (e) {
        throw differs(`failed (${e.message})`);
      }
      if (SAME_ANSWER.has(r.m) && JSON.stringify(result) !== JSON.stringify(r.r)) {
        throw differs(`answered ${JSON.stringify(result)}, not ${JSON.stringify(r.r)}`);
      }
      if (r.b) {
        const latest = await rpc("eth_getBlockByNumber", "latest", false);
        if (Number(latest.number) !== r.b.n || latest.hash !== r.b.h) {
          throw differs(`ended at block ${Number(latest.number)} ${latest.hash}, not ${r.b.n} ${r.b.h}`);
        }
      }
      offset = r.o;
      requests++;
    }
  }
  // Setting block timestamps moved hardhat's clock into the past; the offset can only grow.
  const now = Number(await rpc("evm_increaseTime", 0));
  if (offset !== null && offset > now) await rpc("evm_increaseTime", offset - now);
  return { steps: steps.length, requests };
}
