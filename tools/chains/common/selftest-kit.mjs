// What every test peer's self-test needs around its own checks: a throwaway CA and leaf, an HTTPS
// agent that trusts only that CA, the peer as a child process, and the ok/FAIL tally. Node built-ins
// and `openssl` on PATH only.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

// ok/FAIL lines and the closing `N passed, N failed`; `finish` exits 1 when anything failed.
export function tally() {
  let passed = 0, failed = 0;
  return {
    check(what, ok, detail = "") {
      ok ? passed++ : failed++;
      console.log(`${ok ? "ok  " : "FAIL"} ${what}${detail ? `  (${detail})` : ""}`);
    },
    finish(run, cleanup) {
      run
        .catch((e) => { failed++; console.log(`FAIL ${e.stack ?? e}`); })
        .finally(() => {
          cleanup();
          console.log(`${passed} passed, ${failed} failed`);
          process.exit(failed ? 1 : 0);
        });
    },
  };
}

// A CA and a leaf for 127.0.0.1, ::1, localhost, rpc.test and *.rpc.test, in a fresh temporary folder
// (the recipe of shared/notes/test-peers.md).
export function testPki(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  ssl("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=pellam test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  ssl("req", ...ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=rpc.test");
  fs.writeFileSync(path.join(dir, "leaf.ext"), "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost,DNS:rpc.test,DNS:*.rpc.test\n" +
    "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  ssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out", "leaf.crt",
    "-days", "2", "-sha256", "-extfile", "leaf.ext");
  return {
    dir,
    ca: fs.readFileSync(path.join(dir, "ca.crt")),
    cert: path.join(dir, "leaf.crt"),
    key: path.join(dir, "leaf.key"),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

// Trusts only `ca` and sends every host name (a.rpc.test, …) to 127.0.0.1, as the app's CURLOPT_RESOLVE
// does: the TLS name check still runs against the name.
export function loopbackAgent(ca) {
  return new https.Agent({
    ca, keepAlive: true,
    lookup: (_host, opts, cb) => (opts?.all ? cb(null, [{ address: "127.0.0.1", family: 4 }]) : cb(null, "127.0.0.1", 4)),
  });
}

// POSTs `body` as JSON (nothing when undefined) and resolves to the parsed answer; an answer that is
// no JSON rejects with the start of its text.
export function postJson(agent, url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: "POST", agent, headers: { "Content-Type": "application/json", ...headers } }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        try { resolve(JSON.parse(text)); } catch { reject(new Error(`${url}: not JSON: ${text.slice(0, 200)}`)); }
      });
    });
    req.on("error", reject);
    req.end(body === undefined ? "" : JSON.stringify(body));
  });
}

// The peer as a child with the leaf, a stdin pipe (its EOF stops the peer) and stderr passed through.
// `ready` resolves to the ready line, parsed and as sent, and the time it took; it rejects if the peer
// exits first.
export function startPeer(script, pki, args = [], { stdin = "pipe" } = {}) {
  const t0 = Date.now();
  const child = spawn(process.execPath, [script, "--cert", pki.cert, "--key", pki.key, ...args],
    { cwd: pki.dir, stdio: [stdin, "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (c) => {
      out += c;
      if (out.includes("\n")) {
        const line = out.split("\n")[0];
        try { resolve({ ready: JSON.parse(line), line, ms: Date.now() - t0 }); } catch { reject(new Error(`ready line is no JSON: ${line.slice(0, 200)}`)); }
      }
    });
    exited.then(({ code }) => reject(new Error(`${path.basename(script, ".mjs")} exited with ${code} before ready`)));
  });
  return { child, ready, exited };
}

// Stops the peer by closing its stdin (as when the parent dies) or by a signal, and checks that it
// exits 0. The bound only turns a peer that never stops into a failure instead of a hang.
export async function checkStops(check, peer, how) {
  if (how === "stdin EOF") peer.child.stdin.end();
  else peer.child.kill(how);
  let timer;
  const ended = await Promise.race([peer.exited, new Promise((r) => { timer = setTimeout(() => r(null), 15000); })]);
  clearTimeout(timer);
  check(`exits on ${how}`, ended?.code === 0, JSON.stringify(ended));
}
