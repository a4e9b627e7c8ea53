#!/usr/bin/env node
// The sandbox: the three local chains, a local relay and the app (a developer build) with three
// simulated Ledgers, all in a profile of their own, so every flow can be tried with no internet,
// no hardware and no real funds.
//
//   node tools/sandbox/sandbox.mjs [--reset] [--browser [--port N]] [--dir DIR]
//                                  [--app BIN] [--cli BIN] [--relay BIN]
//
// Everything lives under DIR (default $XDG_DATA_HOME/local.pellam.vault.sandbox): the throwaway CA,
// the chains' state, the relay's store, and the app's own data folder, preferences and log. Chain
// state and profile persist between runs; --reset starts both afresh. With --browser the app serves
// the page on 127.0.0.1 instead of opening a window, and one JSON line on stdout says where.
// Progress goes to stderr. Closing the window, Ctrl-C or SIGTERM stops everything it started.
// Node built-ins only.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const t0 = Date.now();
const secs = (since) => `${((Date.now() - since) / 1000).toFixed(1)} s`;
const say = (msg) => process.stderr.write(`sandbox: ${msg}\n`);
const writeStdout = process.stdout.write.bind(process.stdout);

// The three simulated Ledgers: public test phrases, never a real wallet's.
const LEDGERS = [
  { name: "Sandbox Ledger A", bleId: "C0:FF:EE:5A:00:0A", usb: true,
    mnemonic: "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about" },
  { name: "Sandbox Ledger B", bleId: "C0:FF:EE:5A:00:0B",
    mnemonic: "legal winner thank year wave sausage worth useful legal winner thank yellow" },
  { name: "Sandbox Ledger C", bleId: "C0:FF:EE:5A:00:0C",
    mnemonic: "letter advice cage absurd amount doctor acoustic avoid letter advice cage above" },
];

const NODES = {
  evm: { script: "tools/chains/evm/evm-node.mjs", network: "evm:11155111", label: "EVM (Sepolia)" },
  tron: { script: "tools/chains/tron/tron-node.mjs", network: "tron:nile", label: "TRON (Nile)" },
  solana: { script: "tools/chains/solana/solana-node.mjs", network: "solana:devnet", label: "Solana (devnet)" },
};

function parseArgs(argv) {
  const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), ".local/share");
  const o = {
    reset: false,
    browser: false,
    port: 0,
    dir: process.env.PV_SANDBOX_DIR || path.join(dataHome, "local.pellam.vault.sandbox"),
    app: process.env.PV_BIN || path.join(repo, "build/host/pellamvault"),
    cli: path.join(repo, "build/tools/pellamvault-cli"),
    relay: path.join(repo, "build/relay/pellamvault-relay"),
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === "--sandbox") continue; // what ./run passes along
    else if (a === "--reset") o.reset = true;
    else if (a === "--browser") o.browser = true;
    else if (a === "--port") o.port = Number(value());
    else if (a === "--dir") o.dir = path.resolve(value());
    else if (a === "--app") o.app = path.resolve(value());
    else if (a === "--cli") o.cli = path.resolve(value());
    else if (a === "--relay") o.relay = path.resolve(value());
    else if (a === "--smoke-screenshot") o.smokeScreenshot = path.resolve(value()); // the desktop test's

    else throw new Error(`unknown argument ${a}`);
  }
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) throw new Error("--port needs a port number");
  return o;
}

// One sandbox per folder: a second start says so instead of fighting over the chains' state.
function takeLock(dir) {
  const file = path.join(dir, "sandbox.pid");
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const fd = fs.openSync(file, "wx", 0o600);
      fs.writeSync(fd, `${process.pid}\n`);
      fs.closeSync(fd);
      return () => fs.rmSync(file, { force: true });
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
      const pid = Number(fs.readFileSync(file, "utf8").trim());
      if (pid && isSandbox(pid)) {
        say(`a sandbox is already running from ${dir} (process ${pid}); close its window or press Ctrl-C in its terminal first`);
        process.exit(3);
      }
      fs.rmSync(file, { force: true }); // left by a sandbox that was killed
    }
  }
  throw new Error(`cannot take the sandbox lock ${file}`);
}

function isSandbox(pid) {
  try {
    process.kill(pid, 0);
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("sandbox.mjs");
  } catch {
    return false;
  }
}

function resetProfile(dir) {
  for (const name of ["chains", "data", "state", "logs", "screens", "ca", "relay.db", "relay.db-wal", "relay.db-shm",
    "sandbox.json", "ports.json"])
    fs.rmSync(path.join(dir, name), { recursive: true, force: true });
}

// A throwaway CA made at first use: only this sandbox's app is told to trust it. The app refuses
// RPC hosts on loopback addresses, so it reaches the local nodes under names of their own
// (*.sandbox.test), which it is told to connect to 127.0.0.1.
const LEAF_EXT =
  "subjectAltName=DNS:*.sandbox.test,DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n" +
  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";

function ensureCa(dir) {
  const ca = path.join(dir, "ca");
  const files = { ca: path.join(ca, "ca.pem"), cert: path.join(ca, "leaf.pem"), key: path.join(ca, "leaf.key") };
  const ext = path.join(ca, "leaf.ext");
  if (Object.values(files).every((f) => fs.existsSync(f)) && fs.existsSync(ext) && fs.readFileSync(ext, "utf8") === LEAF_EXT)
    return files;
  fs.rmSync(ca, { recursive: true, force: true });
  fs.mkdirSync(ca, { recursive: true, mode: 0o700 });
  const openssl = (...args) => execFileSync("openssl", args, { cwd: ca, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
    "-subj", "/CN=Pellam Vault sandbox CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", ...ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=sandbox.test");
  fs.writeFileSync(ext, LEAF_EXT);
  openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "leaf.pem", "-days", "825", "-extfile", "leaf.ext");
  for (const f of fs.readdirSync(ca)) fs.chmodSync(path.join(ca, f), 0o600);
  return files;
}

// What each simulated Ledger answers for its first account, as the app will derive it.
function ledgerAddresses(cli) {
  const derive = (mnemonic, app) =>
    execFileSync(cli, ["sim-address", "--mnemonic", mnemonic, "--app", app], { encoding: "utf8" }).trim();
  return LEDGERS.map((l) => ({ evm: derive(l.mnemonic, "eth"), tron: derive(l.mnemonic, "tron"), solana: derive(l.mnemonic, "solana") }));
}

const children = [];

// Starts a child whose stdin is a pipe (the chains stop when it closes, so even a killed sandbox
// leaves no chain behind) and whose stderr goes to its log file; resolves with the first stdout
// line `accept` takes.
function startChild(name, cmd, args, { env, logFile, accept, timeoutMs = 90_000, stdin = "pipe" }) {
  const log = fs.openSync(logFile, "a", 0o600);
  const child = spawn(cmd, args, { env, stdio: [stdin, "pipe", log] });
  fs.closeSync(log);
  children.push({ name, child });
  const exited = new Promise((done) => child.once("exit", (code, signal) => done(code ?? signal)));
  child.exited = exited;
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${name} did not start in ${timeoutMs / 1000} s (log: ${logFile})`)), timeoutMs);
    lines.on("line", (line) => {
      const got = accept(line);
      if (got !== undefined) {
        clearTimeout(timer);
        resolve({ child, ...got });
      }
    });
    exited.then((how) => {
      clearTimeout(timer);
      reject(new Error(`${name} stopped (${how}) while starting:\n${tail(logFile)}`));
    });
  });
}

function tail(file, lines = 15) {
  try {
    return fs.readFileSync(file, "utf8").trimEnd().split("\n").slice(-lines).map((l) => `    ${l}`).join("\n");
  } catch {
    return "    (no log)";
  }
}

async function startNode(kind, dirs, ca, ports) {
  const since = Date.now();
  const base = [path.join(repo, NODES[kind].script), "--cert", ca.cert, "--key", ca.key,
    "--state", path.join(dirs.chains, kind)];
  const run = (wanted) =>
    startChild(`${kind} node`, process.execPath, wanted ? [...base, "--ports", wanted.join(",")] : base, {
      env: process.env,
      logFile: path.join(dirs.logs, `${kind}-node.log`),
      accept: (line) => {
        try {
          const ready = JSON.parse(line);
          if (Array.isArray(ready.honest)) return { ready };
        } catch {}
        return undefined;
      },
    });
  let started;
  try {
    started = await run(ports);
  } catch (e) {
    if (!ports) throw e;
    say(`${NODES[kind].label}: last run's ports are taken, starting on new ones`);
    started = await run(null);
  }
  say(`${NODES[kind].label} node ready in ${secs(since)} (ports ${started.ready.honest.join(", ")})`);
  return started.ready;
}

async function startRelay(opts, dirs, ca, port) {
  const since = Date.now();
  const run = (p) =>
    startChild("relay", opts.relay, ["--listen", `127.0.0.1:${p}`, "--db", path.join(opts.dir, "relay.db"),
      "--tls-cert", ca.cert, "--tls-key", ca.key], {
      env: process.env,
      logFile: path.join(dirs.logs, "relay.log"),
      accept: (line) => {
        const m = /^listening on .*:(\d+)$/.exec(line.trim());
        return m ? { port: Number(m[1]) } : undefined;
      },
      stdin: "ignore",
    });
  let started;
  try {
    started = await run(port ?? 0);
  } catch (e) {
    if (!port) throw e;
    started = await run(0);
  }
  say(`relay ready in ${secs(since)} (port ${started.port})`);
  return started.port;
}

// Staging calls to a chain's first endpoint, trusting the sandbox CA only.
function post(port, urlPath, body, caPem) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = https.request({ host: "127.0.0.1", port, path: urlPath, method: "POST", ca: caPem,
      headers: { "content-type": "application/json", "content-length": Buffer.byteLength(data) } }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        try {
          resolve(JSON.parse(text));
        } catch {
          reject(new Error(`${urlPath} answered ${res.statusCode}: ${text.slice(0, 200)}`));
        }
      });
    });
    req.on("error", reject);
    req.end(data);
  });
}

async function rpc(port, method, params, caPem) {
  const answer = await post(port, "/", { jsonrpc: "2.0", id: 1, method, params }, caPem);
  if (answer.error) throw new Error(`${method}: ${answer.error.message ?? JSON.stringify(answer.error)}`);
  return answer.result;
}

async function admin(port, route, body, caPem) {
  const answer = await post(port, `/${route}`, body, caPem);
  if (answer.Error || answer.error) throw new Error(`${route}: ${answer.Error ?? answer.error}`);
  return answer;
}

// A fresh chain gets the Ledgers' accounts funded and one 2-of-3 vault per family.
async function provision(ready, owners, caPem) {
  const since = Date.now();
  const evm = ready.evm.honest[0], tron = ready.tron.honest[0], solana = ready.solana.honest[0];
  for (const o of owners) {
    await rpc(evm, "pv_fund", [o.evm, {}], caPem);
    await admin(tron, "admin/fund", { address: o.tron }, caPem);
    await rpc(solana, "pv_fund", [{ owner: o.solana }], caPem);
  }
  const safe = await rpc(evm, "pv_createSafe", [{ owners: owners.map((o) => o.evm), threshold: 2 }], caPem);
  const tronVault = await admin(tron, "admin/create_multisig", { owners: owners.map((o) => o.tron), threshold: 2 }, caPem);
  const squads = await rpc(solana, "pv_createMultisig", [{ members: owners.map((o) => o.solana), threshold: 2 }], caPem);
  say(`funded the three Ledgers and created three 2-of-3 vaults in ${secs(since)}`);
  return {
    evm: { network: NODES.evm.network, address: safe.address },
    tron: { network: NODES.tron.network, address: tronVault.address },
    solana: { network: NODES.solana.network, address: squads.multisig, vault: squads.vault },
  };
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

function writeJson(file, value) {
  fs.writeFileSync(`${file}.tmp`, JSON.stringify(value, null, 2) + "\n", { mode: 0o600 });
  fs.renameSync(`${file}.tmp`, file);
}

function printSummary(vaults, owners) {
  const lines = [
    "",
    "Sandbox — test networks, simulated Ledgers, no real funds",
    "",
    "Ready 2-of-3 vaults (import them from the vault list):",
    `  Sepolia (testnet) · Safe             ${vaults.evm.address}`,
    `  TRON Nile (testnet) · Native multisig  ${vaults.tron.address}`,
    `  Solana Devnet (testnet) · Squads     ${vaults.solana.address}  (receives at ${vaults.solana.vault})`,
    "",
    "Simulated Ledgers (Bluetooth; A is also on USB), their first accounts:",
    ...LEDGERS.map((l, i) => `  ${l.name}   ${owners[i].evm}   ${owners[i].tron}   ${owners[i].solana}`),
    "",
  ];
  process.stderr.write(lines.join("\n") + "\n");
}

let stopping = null;
function stopAll(code) {
  if (stopping) return stopping;
  stopping = (async () => {
    // The app first (its last save goes out while the relay and chains still answer), then the rest.
    for (const { child } of [...children].reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      child.kill("SIGTERM");
      const done = await Promise.race([child.exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 8000))]);
      if (!done) {
        child.kill("SIGKILL");
        await child.exited;
      }
    }
    releaseLock?.();
    process.exit(code);
  })();
  return stopping;
}

let releaseLock = null;

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  for (const bin of [opts.app, opts.cli, opts.relay])
    if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build it first (scripts/build pellamvault pellamvault-cli pellamvault-relay)`);
  fs.mkdirSync(opts.dir, { recursive: true, mode: 0o700 });
  releaseLock = takeLock(opts.dir);
  for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(sig, () => stopAll(130));

  if (opts.reset) {
    resetProfile(opts.dir);
    say("reset: fresh chains and an empty sandbox profile");
  }
  const dirs = Object.fromEntries(["chains", "data", "state", "logs", "screens"].map((d) => [d, path.join(opts.dir, d)]));
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });

  const ca = ensureCa(opts.dir);
  const caPem = fs.readFileSync(ca.ca);
  const owners = ledgerAddresses(opts.cli);
  const portsFile = path.join(opts.dir, "ports.json");
  const lastPorts = readJson(portsFile) ?? {};

  say(`starting the chains and the relay in ${opts.dir}`);
  const [evm, tron, solana, relayPort] = await Promise.all([
    startNode("evm", dirs, ca, lastPorts.evm),
    startNode("tron", dirs, ca, lastPorts.tron),
    startNode("solana", dirs, ca, lastPorts.solana),
    startRelay(opts, dirs, ca, lastPorts.relay),
  ]);
  const ready = { evm, tron, solana };
  const ports = { evm: [...evm.honest, evm.liar], tron: [...tron.honest, tron.liar],
    solana: [...solana.honest, solana.liar], relay: relayPort };
  writeJson(portsFile, ports);

  const provisionedFile = path.join(dirs.chains, "provisioned.json");
  let vaults = readJson(provisionedFile);
  if (!vaults) {
    vaults = await provision(ready, owners, caPem);
    writeJson(provisionedFile, vaults);
  }

  // The app's side: the local nodes as the test networks' endpoints (three each, so reads are
  // cross-checked for real), the local relay, the three Ledgers.
  const endpoints = {};
  const resolve = [`relay.sandbox.test:${relayPort}:127.0.0.1`];
  for (const [kind, r] of Object.entries(ready)) {
    endpoints[NODES[kind].network] = r.honest.map((port, i) => ({ label: `Sandbox node ${i + 1}`, url: `https://${kind}-${i + 1}.sandbox.test:${port}` }));
    r.honest.forEach((port, i) => resolve.push(`${kind}-${i + 1}.sandbox.test:${port}:127.0.0.1`));
  }
  const relayUrl = `https://relay.sandbox.test:${relayPort}`;
  const configFile = path.join(opts.dir, "sandbox.json");
  writeJson(configFile, {
    endpoints,
    relayUrl,
    ledgers: LEDGERS.map((l) => ({ ...l, screenLog: path.join(dirs.screens, `${l.name.slice(-1)}.log`) })),
  });

  printSummary(vaults, owners);
  const env = { ...process.env, XDG_DATA_HOME: dirs.data, XDG_STATE_HOME: dirs.state, PV_EXTRA_CA_FILE: ca.ca,
    PV_RESOLVE: resolve.join(",") };
  for (const name of ["PV_TEST_AUTH", "PV_LEDGER_SIM", "PV_LEDGER_SIM_TRANSPORT", "PV_LEDGER_SIM_MNEMONIC"]) delete env[name];
  const appArgs = ["--sandbox", configFile, ...(opts.browser ? ["--serve", "--port", String(opts.port)] : []),
    ...(opts.smokeScreenshot ? ["--smoke-screenshot", opts.smokeScreenshot] : [])];

  say(`chains and relay ready in ${secs(t0)}; starting the app`);
  const appSince = Date.now();
  if (opts.browser) {
    const served = await startChild("app", opts.app, appArgs, {
      env,
      logFile: path.join(dirs.logs, "app.log"),
      accept: (line) => {
        const m = /^serving (http:\/\/127\.0\.0\.1:(\d+)\/)\?token=([0-9a-f]{64})$/.exec(line.trim());
        return m ? { url: line.trim().slice("serving ".length), origin: m[1], port: Number(m[2]), token: m[3] } : undefined;
      },
      stdin: "ignore",
    });
    say(`app serving in ${secs(appSince)}`);
    const pids = Object.fromEntries(children.map(({ name, child }) => [name, child.pid]));
    writeStdout(JSON.stringify({ url: served.url, origin: served.origin, port: served.port, token: served.token,
      dir: opts.dir, vaults, owners, ledgers: LEDGERS.map((l) => l.name), endpoints, relayUrl, pids }) + "\n");
    const how = await served.child.exited;
    await stopAll(how === 0 ? 0 : 1);
  } else {
    const app = spawn(opts.app, appArgs, { env, stdio: ["ignore", "inherit", "inherit"] });
    children.push({ name: "app", child: app });
    app.exited = new Promise((done) => app.once("exit", (code, signal) => done(code ?? signal)));
    watchForWindow(path.join(dirs.state, "local.pellam.vault", "ledger.log"), appSince);
    const how = await app.exited;
    say(`the app closed (${how}); stopping the chains and the relay`);
    await stopAll(how === 0 ? 0 : 1);
  }
}

// The page says it is ready in the app's log; that is when the window shows the app.
function watchForWindow(logFile, since) {
  const startSize = fs.existsSync(logFile) ? fs.statSync(logFile).size : 0;
  const timer = setInterval(() => {
    try {
      const text = fs.readFileSync(logFile, "utf8").slice(startSize);
      if (text.includes("page ready")) {
        clearInterval(timer);
        say(`window ready ${secs(since)} after the app started, ${secs(t0)} after the command`);
      }
    } catch {}
  }, 100);
  timer.unref();
}

main().catch((e) => {
  say(`failed: ${e.message}`);
  if (/state/i.test(e.message)) say("if a chain's saved state is damaged, start again with --reset");
  stopAll(1);
});
