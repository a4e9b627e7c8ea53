// The process plumbing every local-chain test peer shares: the command line, four HTTPS endpoints on
// 127.0.0.1 (three honest, the fourth the liar), the one ready line, and stopping with the parent.
// Node built-ins only: this folder has no node_modules, and a peer runs from any working directory.
//
//   const peer = createPeer("evm-node");          // before anything can print
//   peer.run(async () => {
//     const { opts, tls } = peer.start(process.argv.slice(2), { defaults, flags });
//     const ports = await peer.serve(tls, (liar) => (req, res) => { … });
//     peer.ready({ chainId, ...ports, tokens }, `chain ${chainId}`, opts.readyFile);
//   });

import fs from "node:fs";
import https from "node:https";
import path from "node:path";

export function createPeer(name) {
  const log = (msg) => process.stderr.write(`${name}: ${msg}\n`);

  // stdout carries exactly one line (the ready line); anything a library prints goes to stderr instead.
  const writeStdout = process.stdout.write.bind(process.stdout);
  process.stdout.write = process.stderr.write.bind(process.stderr);

  let t0 = Date.now();

  return {
    log,

    // Parses the command line, starts watching the parent and reads the TLS leaf, in that order:
    // a bad flag fails before anything else happens.
    start(argv, spec = {}) {
      t0 = Date.now();
      const opts = parseArgs(argv, spec);
      stopWithParent();
      return { opts, tls: { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) } };
    },

    // Four endpoints, one after another; `listenerFor(liar)` gives each its request listener.
    // `--ports` asks for fixed ports (0 = any), so a restarted peer keeps its addresses.
    async serve(tls, listenerFor, wanted = []) {
      const ports = [];
      for (let i = 0; i < 4; i++) ports.push(await listen(tls, listenerFor(i === 3), wanted[i] ?? 0));
      return { honest: ports.slice(0, 3), liar: ports[3] };
    },

    // `ready` is the peer's own object, with `honest` and `liar` among its members in the peer's order.
    ready(ready, what, readyFile) {
      const line = JSON.stringify(ready);
      if (readyFile) { // write-then-rename: a poller never sees half a line
        fs.writeFileSync(`${readyFile}.tmp`, line + "\n");
        fs.renameSync(`${readyFile}.tmp`, readyFile);
      }
      writeStdout(line + "\n");
      log(`ready in ${Date.now() - t0} ms: ${what}, honest ${ready.honest.join(",")}, liar ${ready.liar}`);
    },

    run(main) {
      main().catch((e) => {
        log(`startup failed: ${process.argv.includes("--verbose") ? e?.stack : e?.message ?? e}`);
        process.exit(1);
      });
    },
  };
}

// --cert, --key, --ports, --ready-file and --verbose are every peer's; `flags` adds the peer's own, each taking
// one value: `(value, opts) => …`, throwing its own message for a bad one.
function parseArgs(argv, { defaults = {}, flags = {} } = {}) {
  const opts = { ...defaults, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${flag} needs a value`);
      return argv[++i];
    };
    switch (flag) {
      case "--cert": opts.cert = path.resolve(value()); break;
      case "--key": opts.key = path.resolve(value()); break;
      case "--ready-file": opts.readyFile = path.resolve(value()); break;
      case "--ports": opts.ports = parsePorts(value()); break;
      case "--verbose": opts.verbose = true; break;
      default:
        if (!Object.hasOwn(flags, flag)) throw new Error(`unknown argument ${flag}`);
        flags[flag](value(), opts);
    }
  }
  if (!opts.cert || !opts.key) throw new Error("--cert and --key are required");
  return opts;
}

// "P1,P2,P3,P4": the three honest endpoints, then the liar.
function parsePorts(text) {
  const ports = text.split(",").map((p) => (/^\d{1,5}$/.test(p) ? Number(p) : NaN));
  if (ports.length !== 4 || ports.some((p) => !(p >= 0 && p <= 65535)))
    throw new Error(`--ports needs four port numbers separated by commas, not "${text}"`);
  return ports;
}

function stopWithParent() {
  process.on("SIGTERM", () => process.exit(0));
  process.on("SIGINT", () => process.exit(0));
  // Stdin EOF means the parent is gone (or closed its end): stop rather than leak a node.
  // Only a pipe or socket says that; /dev/null or a closed stdin would end us at once.
  let st;
  try { st = fs.fstatSync(0); } catch { return; }
  if (!st.isFIFO() && !st.isSocket()) return;
  process.stdin.on("end", () => process.exit(0));
  process.stdin.on("error", () => process.exit(0));
  process.stdin.resume();
}

// An HTTPS server on 127.0.0.1 (an ephemeral port for 0); resolves to the port.
function listen(tls, listener, port) {
  const server = https.createServer(tls, listener);
  server.on("tlsClientError", () => {}); // a client that rejects our cert is the client's business
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server.address().port));
  });
}

// The whole request body; null when it is longer than `limit` (the rest is read and dropped, so the
// client still gets an answer).
export function readBody(req, limit = Infinity) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size <= limit) chunks.push(c);
    });
    req.on("end", () => resolve(size > limit ? null : Buffer.concat(chunks)));
  });
}
