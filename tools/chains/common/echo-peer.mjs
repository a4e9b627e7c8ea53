#!/usr/bin/env node
// The smallest peer on the kit, for the kit's own self-test: each endpoint answers a POSTed JSON body
// with {liar, greeting, echo}, or 413 past 64 bytes.
//
//   node echo-peer.mjs --cert LEAF.pem --key LEAF_KEY.pem [--greeting WORD] [--ready-file PATH] [--verbose]

import { createPeer, readBody } from "./peer.mjs";

const peer = createPeer("echo-peer");

// As a chatty library would at load time: must end up on stderr, not before the ready line.
console.log("echo-peer: loaded");

const FLAGS = {
  "--greeting": (v, opts) => {
    if (!/^[a-z]+$/.test(v)) throw new Error(`bad --greeting ${v}`);
    opts.greeting = v;
  },
};

peer.run(async () => {
  const { opts, tls } = peer.start(process.argv.slice(2), { defaults: { greeting: "hello" }, flags: FLAGS });
  const ports = await peer.serve(tls, (liar) => async (req, res) => {
    const reply = (status, obj) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(obj));
    };
    const raw = await readBody(req, 64);
    if (raw === null) return reply(413, { error: "too large" });
    let echo;
    try { echo = JSON.parse(raw); } catch { return reply(400, { error: "not JSON" }); }
    reply(200, { liar, greeting: opts.greeting, echo });
  });
  peer.ready({ greeting: opts.greeting, ...ports }, opts.greeting, opts.readyFile);
});
