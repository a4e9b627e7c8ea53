#!/usr/bin/env node
// Self-test of the peer kit, through echo-peer.mjs: the command line and its refusals, the one ready
// line (stdout and --ready-file), the four endpoints, body limits, and every way a peer stops.
// Needs `openssl` on PATH.
//
//   node tools/chains/common/selftest.mjs

import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import fs from "node:fs";
import path from "node:path";
import { checkStops, loopbackAgent, postJson, startPeer, tally, testPki } from "./selftest-kit.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SCRIPT = path.join(HERE, "echo-peer.mjs");
const { check, finish } = tally();
const pki = testPki("peer-kit-selftest-");
const agent = loopbackAgent(pki.ca);
const url = (port) => `https://a.rpc.test:${port}/`;

// A peer that must refuse to start: exit 1, one clear line on stderr, nothing on stdout.
function refuses(args, message) {
  const r = spawnSync(process.execPath, [SCRIPT, ...args], { cwd: pki.dir, stdio: ["ignore", "pipe", "pipe"], encoding: "utf8" });
  const last = r.stderr.trim().split("\n").pop();
  check(`refuses ${JSON.stringify(args.join(" ").replaceAll(pki.dir, "…"))}`, r.status === 1 && r.stdout === "" &&
    last.startsWith(`echo-peer: startup failed: ${message}`), `${r.status}: ${last}`);
}

async function main() {
  const tls = ["--cert", pki.cert, "--key", pki.key];
  refuses([], "--cert and --key are required");
  refuses(["--cert", pki.cert], "--cert and --key are required");
  refuses(["--cert"], "--cert needs a value");
  refuses([...tls, "--greeting"], "--greeting needs a value");
  refuses([...tls, "--greeting", "Hi!"], "bad --greeting Hi!");
  refuses([...tls, "--bogus"], "unknown argument --bogus");
  refuses(["--cert", path.join(pki.dir, "missing.pem"), "--key", pki.key], "ENOENT");
  refuses(["--cert", pki.key, "--key", pki.key], "error:");
  refuses([...tls, "--ready-file", path.join(pki.dir, "no-such-dir", "ready")], "ENOENT");

  // The ready line, on stdout and in the ready file; the load-time chatter must not reach stdout.
  const node = startPeer(SCRIPT, pki, ["--greeting", "hi", "--ready-file", "ready.json"]);
  let stdout = "";
  node.child.stdout.on("data", (c) => (stdout += c));
  const { ready, line } = await node.ready;
  check("ready line members in the peer's order", line.startsWith('{"greeting":"hi","honest":[') &&
    ready.honest.length === 3 && Number.isInteger(ready.liar) && new Set([...ready.honest, ready.liar]).size === 4, line);
  check("ready file holds the same line", fs.readFileSync(path.join(pki.dir, "ready.json"), "utf8") === line + "\n");
  check("no stray ready.json.tmp", !fs.existsSync(path.join(pki.dir, "ready.json.tmp")));

  for (const port of [...ready.honest, ready.liar]) {
    const r = await postJson(agent, url(port), { n: port });
    check(`endpoint ${port} answers`, r.echo?.n === port && r.greeting === "hi" && r.liar === (port === ready.liar), JSON.stringify(r));
  }
  const big = await postJson(agent, url(ready.honest[0]), { pad: "x".repeat(100) });
  check("body over the limit is refused, the peer goes on", big.error === "too large" &&
    (await postJson(agent, url(ready.honest[1]), [1])).echo?.[0] === 1);

  await checkStops(check, node, "stdin EOF");
  check("stdout carried exactly the ready line", stdout === line + "\n", JSON.stringify(stdout.slice(0, 200)));

  for (const signal of ["SIGTERM", "SIGINT"]) {
    const n = startPeer(SCRIPT, pki, []);
    await n.ready;
    await checkStops(check, n, signal);
  }

  // /dev/null as stdin reads as EOF at once: it must not be taken for the parent going away.
  const detached = startPeer(SCRIPT, pki, [], { stdin: "ignore" });
  const d = await detached.ready;
  const answer = await postJson(agent, url(d.ready.liar), {});
  check("stdin /dev/null is not watched", answer.liar === true && detached.child.exitCode === null);
  await checkStops(check, detached, "SIGTERM");
}

finish(main(), () => { agent.destroy(); pki.remove(); });
