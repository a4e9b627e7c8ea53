#!/usr/bin/env node
// Self-test of tron-node.mjs, written against tronweb (not the app's code): starts the node as a
// child with a throwaway CA, moves TRX, turns an account into a 2-of-3 permission multisig, spends from
// it with too few and with enough signatures, moves the TRC-20, checks the refusals a java-tron node
// gives, and compares the honest endpoints with the liar; then the staging vault, and a chain kept in a
// --state folder across a stop, a kill and bad files. Needs `openssl` on PATH.
//
//   node tools/chains/tron/selftest.mjs

import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import { fileURLToPath } from "node:url";
import https from "node:https";
import path from "node:path";
import { checkStops, loopbackAgent, postJson, startPeer, tally, testPki } from "../common/selftest-kit.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const { TronWeb, utils: tw } = require("tronweb");
const { AbiCoder } = require("ethers");
const coder = AbiCoder.defaultAbiCoder();

const NILE_USDT = "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf";
const MAINNET_USDT = "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t";
const LIAR_KEY = "T9yD14Nj9j7xAB4dbGeiX9h8upfCg3PBbY"; // 0x…dEaD on TRON
const TRX = 1_000_000; // sun
const APP_EXPIRATION_MS = 86_100_000; // the app's reference-block timestamp + 23 h 55 min
const SPEND_OPERATIONS = "7fff1fc0033e0300000000000000000000000000000000000000000000000000";

const { check, finish } = tally();
const fromHex = (h) => Buffer.from(h ?? "", "hex").toString("utf8");
const short = (o) => JSON.stringify(o).slice(0, 300);

const pki = testPki("tron-selftest-");
const agent = loopbackAgent(pki.ca);
const post = (port, route, body) => postJson(agent, `https://tron.rpc.test:${port}/${route}`, body, { "TRON-PRO-API-KEY": "ignored" });
const startNode = (args) => startPeer(path.join(HERE, "tron-node.mjs"), pki, args);

// A start that should fail: its exit code and what it said on stderr.
function failedStart(args) {
  const child = spawn(process.execPath, [path.join(HERE, "tron-node.mjs"), "--cert", pki.cert, "--key", pki.key, ...args],
    { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (c) => (stderr += c));
  const timer = setTimeout(() => child.kill("SIGKILL"), 15000); // a node that starts after all must not hang the test
  return new Promise((resolve) => child.on("close", (code) => { clearTimeout(timer); resolve({ code, stderr }); }));
}

// A port free right now, for --ports.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().once("error", reject);
    server.listen(0, "127.0.0.1", () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

// ---------------------------------------------------------------- transactions, built and signed by tronweb

const offline = new TronWeb({ fullHost: "http://127.0.0.1:9" }); // never contacted: every build gets a blockHeader
const byAddress = (b58) => ({ b58, hex: TronWeb.address.toHex(b58).toLowerCase() });
const newKey = () => {
  const a = tw.accounts.generateAccount();
  return { pk: a.privateKey, b58: a.address.base58, hex: a.address.hex.toLowerCase() };
};

// A reference block and expiration the way the app takes them from wallet/getblock.
async function blockHeader(port, expirationFromRef = APP_EXPIRATION_MS) {
  const b = await post(port, "wallet/getblock", { detail: false });
  const ts = b.block_header.raw_data.timestamp;
  return { ref_block_bytes: b.blockID.slice(12, 16), ref_block_hash: b.blockID.slice(16, 32),
    expiration: ts + expirationFromRef, timestamp: ts };
}

// For layouts tronweb's builders would refuse: the same encoding, with no client-side checks.
function rawTx(type, value, header, permissionId) {
  const tx = { visible: true, raw_data: { contract: [{ parameter: { value, type_url: `type.googleapis.com/protocol.${type}` }, type }], ...header } };
  if (permissionId) tx.raw_data.contract[0].Permission_id = permissionId;
  const pb = tw.transaction.txJsonToPb(tx);
  tx.txID = tw.transaction.txPbToTxID(pb).replace(/^0x/, "");
  tx.raw_data_hex = tw.transaction.txPbToRawDataHex(pb).toLowerCase();
  return tx;
}

const signed = (tx, ...keys) => {
  const copy = structuredClone(tx);
  for (const k of keys) tw.crypto.signTransaction(k.pk, copy);
  return copy;
};

const layout = (keys, threshold) => ({
  owner: { type: 0, permission_name: "owner", threshold, keys: keys.map((k) => ({ address: k.b58, weight: 1 })) },
  active: { type: 2, id: 2, permission_name: "active", threshold, operations: SPEND_OPERATIONS,
    keys: keys.map((k) => ({ address: k.b58, weight: 1 })) },
});

// ---------------------------------------------------------------- the test

async function main() {
  const funder = newKey();
  const node = startNode(["--fund", funder.b58]);
  const { ready, ms } = await node.ready;
  console.log(`ready line after ${ms} ms: ${JSON.stringify(ready)}`);
  check("ready line shape", ready.network === "nile" && ready.honest.length === 3 && Number.isInteger(ready.liar) &&
    ready.tokens.USDT === NILE_USDT);
  const [P, P2] = ready.honest;
  const L = ready.liar;
  const ports = [...ready.honest, L];

  const heads = await Promise.all(ports.map((p) => post(p, "wallet/getnowblock")));
  check("one chain behind all four ports", heads.every((h) => /^[0-9a-f]{64}$/.test(h.blockID) &&
    Math.abs(h.block_header.raw_data.number - heads[0].block_header.raw_data.number) <= 1),
  heads.map((h) => h.block_header.raw_data.number).join(","));
  const n = heads[0].block_header.raw_data.number;
  check("blockID = number ‖ hash", heads[0].blockID.startsWith(n.toString(16).padStart(16, "0")), heads[0].blockID.slice(0, 16));

  const account = (port, who, visible = true) => post(port, "walletsolidity/getaccount", { address: visible ? who.b58 : who.hex, visible });
  const fa = await account(P, funder);
  check("funded account", fa.balance === 10_000 * TRX && fa.owner_permission?.threshold === 1 &&
    fa.owner_permission.keys[0].address === funder.b58 && fa.active_permission?.[0]?.id === 2 &&
    fa.active_permission[0].type === "Active", short(fa));
  const faHex = await account(P, funder, false);
  check("getaccount with hex addresses", faHex.address === funder.hex && faHex.owner_permission.keys[0].address === funder.hex);
  check("unknown account answers {}", JSON.stringify(await account(P, newKey())) === "{}");

  const constant = (port, owner, selector, parameter = "") =>
    post(port, "wallet/triggerconstantcontract", { owner_address: owner.b58 ?? owner, contract_address: NILE_USDT,
      function_selector: selector, parameter, visible: true });
  const word = (k) => coder.encode(["address"], ["0x" + k.hex.slice(2)]).slice(2);
  const tokenOf = async (k, port = P) => BigInt("0x" + ((await constant(port, k, "balanceOf(address)", word(k))).constant_result[0] || "0"));
  const meta = {};
  for (const [fn, type] of [["name()", "string"], ["symbol()", "string"], ["decimals()", "uint8"]]) {
    const r = await constant(P, NILE_USDT, fn);
    meta[fn] = coder.decode([type], "0x" + r.constant_result[0])[0];
  }
  check("token metadata", meta["name()"] === "Tether USD (testnet)" && meta["symbol()"] === "USDT" && meta["decimals()"] === 6n,
    JSON.stringify(meta, (_k, v) => (typeof v === "bigint" ? `${v}` : v)));
  check("funded token balance", (await tokenOf(funder)) === 10n ** 12n);

  const waitMined = async (txid, port = P2) => {
    for (let i = 0; i < 50; i++) {
      const info = await post(port, "walletsolidity/gettransactioninfobyid", { value: txid });
      if (info.id) return info;
      await new Promise((r) => setTimeout(r, 200));
    }
    return {};
  };
  const broadcast = (tx, port = P) => post(port, "wallet/broadcasttransaction", tx);
  const refusal = (r) => `${r.code}: ${fromHex(r.message)}`;

  // ---- a plain TRX transfer, built offline by tronweb like the app builds it
  const vault = newKey();
  const pay = await offline.transactionBuilder.sendTrx(vault.b58, 500 * TRX, funder.b58, { blockHeader: await blockHeader(P) });
  const r1 = await broadcast(signed(pay, funder));
  check("TRX transfer accepted", r1.result === true && r1.txid === pay.txID, short(r1));
  const i1 = await waitMined(pay.txID);
  check("TRX transfer mined", i1.id === pay.txID && i1.blockNumber > n && !i1.result && !i1.receipt?.result, short(i1));
  const va = await account(P, vault);
  check("recipient activated with default permissions", va.balance === 500 * TRX && va.owner_permission?.keys?.[0]?.address === vault.b58);

  // ---- refused broadcasts, as java-tron refuses them
  const stranger = newKey();
  const hdr = await blockHeader(P);
  const transfer = (from, to, amount, header = hdr, permissionId) =>
    rawTx("TransferContract", { owner_address: from.b58, to_address: to.b58, amount }, header, permissionId);
  const tampered = signed(transfer(funder, vault, 1), funder);
  tampered.raw_data.contract[0].parameter.value.amount = 2;
  const headTs = hdr.timestamp;
  const refusals = [
    ["expired", signed(transfer(funder, vault, 1, { ...hdr, expiration: headTs - 1000 }), funder), "TRANSACTION_EXPIRATION_ERROR"],
    ["expiring more than 24 h after the head", signed(transfer(funder, vault, 1, { ...hdr, expiration: Date.now() + 25 * 3600_000 }), funder),
      "TRANSACTION_EXPIRATION_ERROR"],
    ["unknown reference block", signed(transfer(funder, vault, 1, { ...hdr, ref_block_hash: "00".repeat(8) }), funder), "TAPOS_ERROR"],
    ["duplicate", signed(pay, funder), "DUP_TRANSACTION_ERROR"],
    ["unsigned", transfer(funder, vault, 1), "SIGERROR"],
    ["signed by someone else", signed(transfer(funder, vault, 1), stranger), "SIGERROR"],
    ["raw_data edited after signing", tampered, "SIGERROR"],
    ["more than the balance", signed(transfer(funder, vault, 20_000 * TRX), funder), "CONTRACT_VALIDATE_ERROR"],
    ["from an account that does not exist", signed(transfer(stranger, vault, 1), stranger), "CONTRACT_VALIDATE_ERROR"],
    ["to oneself", signed(transfer(funder, funder, 1), funder), "CONTRACT_VALIDATE_ERROR"],
  ];
  for (const [what, tx, code] of refusals) {
    const r = await broadcast(tx);
    check(`refused: ${what} → ${code}`, r.code === code && !r.result && typeof r.txid === "string", refusal(r));
  }
  const bad = await post(P, "wallet/broadcasttransaction", { ...signed(transfer(funder, vault, 1), funder), visible: false });
  check("base58 addresses with visible false → Error", typeof bad.Error === "string", bad.Error);

  // ---- convert the vault to 2-of-3 (permission update signed by its own key)
  const [k1, k2, k3] = [newKey(), newKey(), newKey()];
  const badLayouts = [
    ["six keys", layout([k1, k2, k3, newKey(), newKey(), newKey()], 2), "number of keys in permission should not be greater than 5"],
    ["a key twice", layout([k1, k2, k1], 2), "address should be distinct in permission Owner"],
    ["threshold above the weights", layout([k1, k2], 3), "sum of all key's weight should not be less than threshold in permission Owner"],
  ];
  const hdr2 = await blockHeader(P);
  for (const [what, l, message] of badLayouts) {
    const tx = rawTx("AccountPermissionUpdateContract", { owner_address: vault.b58, owner: l.owner, actives: [l.active] }, hdr2);
    const r = await broadcast(signed(tx, vault));
    check(`conversion refused: ${what}`, r.code === "CONTRACT_VALIDATE_ERROR" && fromHex(r.message).endsWith(message), refusal(r));
  }
  const poor = newKey();
  await post(P, "admin/fund", { address: poor.b58, trx_sun: 99_999_999 });
  const lp = layout([k1, k2], 2);
  const rp = await broadcast(signed(rawTx("AccountPermissionUpdateContract", { owner_address: poor.b58, owner: lp.owner, actives: [lp.active] }, hdr2), poor));
  check("conversion without 100 TRX → CONTRACT_EXE_ERROR", rp.code === "CONTRACT_EXE_ERROR", refusal(rp));

  const l3 = layout([k1, k2, k3], 2);
  const convert = await offline.transactionBuilder.updateAccountPermissions(vault.b58, l3.owner, null, [l3.active], { blockHeader: hdr2 });
  const rc = await broadcast(signed(convert, vault));
  check("conversion accepted", rc.result === true, short(rc));
  const ic = await waitMined(convert.txID);
  check("conversion costs 100 TRX", ic.fee === 100 * TRX, short(ic));
  const vc = await account(P, vault);
  check("vault is 2-of-3", vc.balance === 400 * TRX && vc.owner_permission.threshold === 2 && vc.active_permission.length === 1 &&
    vc.active_permission[0].threshold === 2 && vc.active_permission[0].id === 2 &&
    vc.active_permission[0].keys.map((k) => k.address).join() === [k1, k2, k3].map((k) => k.b58).join(), short(vc));

  // ---- spending from the vault with Permission_id 2
  const spend = await offline.transactionBuilder.sendTrx(stranger.b58, 10 * TRX, vault.b58,
    { permissionId: 2, blockHeader: await blockHeader(P) });
  const sw = await post(P, "wallet/getsignweight", signed(spend, k1)); // tronweb builds with visible false: hex out
  check("getsignweight with one of two", sw.result?.code === "NOT_ENOUGH_PERMISSION" && sw.current_weight === 1 &&
    sw.permission?.threshold === 2 && sw.approved_list?.[0] === k1.hex && sw.transaction?.txid === spend.txID, short(sw));
  const outsider = signed(rawTx("TransferContract", { owner_address: vault.b58, to_address: stranger.b58, amount: 1 },
    await blockHeader(P), 2), stranger);
  const swv = await post(P, "wallet/getsignweight", outsider);
  check("getsignweight names a signer outside the permission", swv.result?.code === "PERMISSION_ERROR" &&
    swv.result.message.includes(stranger.b58) && swv.permission?.keys?.[0]?.address === k1.b58, short(swv.result));
  const twice = signed(spend, k1);
  twice.signature.push(twice.signature[0]);
  const spendRefusals = [
    ["one signature", signed(spend, k1), "sig error"],
    ["one signer twice", twice, "has signed twice!"],
    ["a signer and the old owner key", signed(spend, k1, vault), "but it is not contained of permission."],
  ];
  for (const [what, tx, tail] of spendRefusals) {
    const r = await broadcast(tx);
    check(`spend refused: ${what}`, r.code === "SIGERROR" && fromHex(r.message).endsWith(tail), refusal(r));
  }
  const l4 = layout([k1, k2], 2);
  const viaActive = rawTx("AccountPermissionUpdateContract", { owner_address: vault.b58, owner: l4.owner, actives: [l4.active] },
    await blockHeader(P), 2);
  const ra = await broadcast(signed(viaActive, k1, k2));
  check("permission change through the active permission → Permission denied", ra.code === "SIGERROR" &&
    fromHex(ra.message).endsWith("Permission denied"), refusal(ra));
  const rs = await broadcast(signed(spend, k1, k3));
  check("spend with two of three accepted", rs.result === true, short(rs));
  const is = await waitMined(spend.txID);
  check("spend mined", is.id === spend.txID && (await account(P, stranger)).balance === 10 * TRX, short(is));

  // ---- getsignweight recomputes txID and raw_data_hex after the expiration is rewritten
  const stale = structuredClone(spend);
  stale.raw_data.expiration += 1000;
  const rw = await post(P, "wallet/getsignweight", stale);
  const fresh = rw.transaction?.transaction;
  const pb = tw.transaction.txJsonToPb(stale);
  check("getsignweight re-encodes raw_data", fresh?.txID !== spend.txID && fresh?.txID === rw.transaction.txid &&
    fresh.raw_data_hex === tw.transaction.txPbToRawDataHex(pb).toLowerCase() &&
    fresh.txID === tw.transaction.txPbToTxID(pb).replace(/^0x/, ""), fresh?.txID);

  // ---- TRC-20: build through triggersmartcontract, sign, broadcast
  const trigger = async (from, to, amount, { permissionId, feeLimit = 100 * TRX, port = P } = {}) => {
    const body = { owner_address: from.b58, contract_address: NILE_USDT, function_selector: "transfer(address,uint256)",
      parameter: word(to) + coder.encode(["uint256"], [amount]).slice(2), fee_limit: feeLimit, call_value: 0, visible: true };
    if (permissionId) body.Permission_id = permissionId;
    const r = await post(port, "wallet/triggersmartcontract", body);
    return r.transaction;
  };
  const t1 = await trigger(funder, vault, 5_000_000n);
  check("triggersmartcontract builds a checkable transaction", tw.transaction.txCheck(t1) && t1.visible === true &&
    t1.raw_data.fee_limit === 100 * TRX && t1.raw_data.contract[0].parameter.value.data.startsWith("a9059cbb"), short(t1.raw_data));
  check("TRC-20 transfer to the vault accepted", (await broadcast(signed(t1, funder))).result === true);
  const it1 = await waitMined(t1.txID);
  check("TRC-20 transfer mined", it1.receipt?.result === "SUCCESS" && it1.receipt.energy_usage_total > 0 && it1.log?.length === 1 &&
    (await tokenOf(vault)) === 5_000_000n, short(it1));

  const outcomes = [ // the vault now holds 5 USDT
    ["within the balance", 2_000_000n, 100 * TRX, "SUCCESS", 3_000_000n],
    ["above the balance", 9_000_000n, 100 * TRX, "REVERT", 3_000_000n],
    ["fee limit below the energy", 1_000_000n, 1000, "OUT_OF_ENERGY", 3_000_000n],
  ];
  for (const [what, amount, feeLimit, receipt, after] of outcomes) {
    const t = await trigger(vault, stranger, amount, { permissionId: 2, feeLimit });
    const r = await broadcast(signed(t, k2, k3));
    const info = await waitMined(t.txID);
    const failedOk = receipt === "SUCCESS" ? !info.result : info.result === "FAILED";
    check(`vault TRC-20 transfer ${what} → ${receipt}`, r.result === true && info.receipt?.result === receipt && failedOk &&
      (await tokenOf(vault)) === after, short(info));
  }
  const sim = await constant(P, vault, "transfer(address,uint256)", word(stranger) + coder.encode(["uint256"], [9_000_000n]).slice(2));
  check("constant transfer above the balance reports REVERT", fromHex(sim.result?.message) === "REVERT opcode executed" &&
    sim.transaction?.ret?.[0]?.ret === "FAILED" && sim.constant_result[0].startsWith("08c379a0"), short(sim.result));

  // ---- the liar
  const [honestV, liarV] = [await account(P2, vault), await account(L, vault)];
  check("liar bends getaccount", liarV.balance === honestV.balance + 1 && liarV.owner_permission.threshold === 3 &&
    liarV.active_permission[0].threshold === 3 && liarV.active_permission[0].keys[2].address === LIAR_KEY &&
    liarV.owner_permission.keys[2].address === LIAR_KEY, short(liarV.active_permission));
  check("liar bends constant results", (await tokenOf(vault, L)) === (await tokenOf(vault, P)) + 1n);
  const infoL = await post(L, "wallet/gettransactioninfobyid", { value: spend.txID });
  check("liar honest elsewhere", infoL.id === spend.txID && infoL.blockNumber === is.blockNumber);

  // ---- staging paths
  const odd = newKey();
  await post(P, "admin/fund", { address: odd.hex, trx_sun: 1 });
  const staged = await post(P, "admin/set_permissions", { address: odd.b58,
    owner_permission: { permission_name: "owner", threshold: 3, keys: [k1, k2, k3].map((k) => ({ address: k.b58, weight: 1 })) },
    active_permission: [{ type: "Active", id: 2, permission_name: "active", threshold: 2, operations: SPEND_OPERATIONS,
      keys: [k1, k2, k3].map((k) => ({ address: k.b58, weight: 1 })) }] });
  const oa = await account(P, odd);
  check("admin/set_permissions writes an odd layout", !staged.Error && oa.owner_permission.threshold === 3 &&
    oa.active_permission[0].threshold === 2, short(oa.owner_permission));
  const bads = [
    ["admin/fund", { address: "nope", trx_sun: 1 }],
    ["admin/fund", { address: odd.b58, trx_sun: -1 }],
    ["admin/set_permissions", { address: newKey().b58, owner_permission: {}, active_permission: [{}] }],
    ["wallet/getaccount", { address: odd.hex, visible: true }],
    ["wallet/gettransactioninfobyid", { value: "xyz" }],
  ];
  for (const [route, body] of bads) {
    const r = await post(P, route, body);
    check(`bad input on ${route} → Error`, typeof r.Error === "string", r.Error);
  }

  // ---- a ready vault, as the sandbox asks for one: what the app's import reads back
  const owners = [newKey(), newKey(), newKey()];
  const cm = await post(P, "admin/create_multisig", { owners: owners.map((k) => k.b58), threshold: 2 });
  const mv = byAddress(cm.address);
  const ma = await account(P2, mv);
  const sameKeys = (p) => p?.keys?.length === 3 && p.keys.every((k, i) => k.address === owners[i].b58 && k.weight === 1);
  check("admin/create_multisig: owner and active (id 2) are 2 of the owners, weight 1 each", ma.owner_permission?.threshold === 2 &&
    sameKeys(ma.owner_permission) && ma.active_permission?.length === 1 && ma.active_permission[0].id === 2 &&
    ma.active_permission[0].threshold === 2 && ma.active_permission[0].operations === SPEND_OPERATIONS && sameKeys(ma.active_permission[0]), short(ma));
  const mtx = await post(P, "wallet/gettransactionbyid", { value: cm.txid, visible: true });
  check("admin/create_multisig: default funds, converted by a mined permission update", ma.balance === 100 * TRX &&
    (await tokenOf(mv)) === 10n ** 12n && mtx.raw_data?.contract?.[0]?.type === "AccountPermissionUpdateContract" &&
    (await post(P, "wallet/gettransactioninfobyid", { value: cm.txid })).fee === 100 * TRX, short(cm));
  const mspend = await offline.transactionBuilder.sendTrx(stranger.b58, TRX, mv.b58, { permissionId: 2, blockHeader: await blockHeader(P) });
  const rms = await broadcast(signed(mspend, owners[0], owners[2]));
  check("admin/create_multisig: two owners spend from it", rms.result === true && (await waitMined(mspend.txID)).id === mspend.txID, short(rms));
  const plain = newKey();
  const fd = await post(P, "admin/fund", { address: plain.b58 });
  check("admin/fund without amounts: 100 TRX and 1,000,000 USDT", fd.balance === 100 * TRX && fd.token_raw === 10 ** 12, short(fd));
  const b58s = (...ks) => ks.map((k) => k.b58);
  const vaultRefusals = [
    ["no owners", { owners: [], threshold: 1 }],
    ["threshold 0", { owners: b58s(k1, k2), threshold: 0 }],
    ["threshold above the owners", { owners: b58s(k1, k2), threshold: 3 }],
    ["an owner twice", { owners: [k1.b58, k1.hex], threshold: 1 }],
    ["six owners", { owners: b58s(k1, k2, k3, newKey(), newKey(), newKey()), threshold: 2 }],
    ["a bad address", { owners: [k1.b58, "T123"], threshold: 1 }],
    ["a bad amount", { owners: b58s(k1), threshold: 1, trx_sun: "ten" }],
  ];
  for (const [what, body] of vaultRefusals) {
    const r = await post(P, "admin/create_multisig", body);
    check(`admin/create_multisig refused: ${what}`, typeof r.Error === "string" && !r.address, r.Error);
  }

  const preflight = await new Promise((resolve, reject) => {
    const req = https.request(`https://tron.rpc.test:${P}/wallet/getaccount`, { method: "OPTIONS", agent, headers: {
      Origin: "pellam://app", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type,tron-pro-api-key" } },
    (res) => { res.resume(); res.on("end", () => resolve(res)); });
    req.on("error", reject);
    req.end();
  });
  check("CORS preflight answered", preflight.statusCode === 204 && preflight.headers["access-control-allow-origin"] === "*" &&
    preflight.headers["access-control-allow-headers"] === "content-type,tron-pro-api-key");

  await checkStops(check, node, "stdin EOF");

  // Mainnet token table; stop by SIGTERM.
  const node1 = startNode(["--network", "mainnet"]);
  const r1m = await node1.ready;
  console.log(`mainnet ready line after ${r1m.ms} ms: ${JSON.stringify(r1m.ready)}`);
  const nm = await post(r1m.ready.honest[0], "wallet/triggerconstantcontract", { owner_address: MAINNET_USDT,
    contract_address: MAINNET_USDT, function_selector: "name()", visible: true });
  check("mainnet USDT", r1m.ready.tokens.USDT === MAINNET_USDT && coder.decode(["string"], "0x" + nm.constant_result[0])[0] === "Tether USD");
  await checkStops(check, node1, "SIGTERM");

  // ---- --state: stop, start again on the same folder, and the chain goes on
  const dir = path.join(pki.dir, "state", "tron");
  const file = path.join(dir, "tron-chain.jsonl");
  const free = await freePort();
  const saver = newKey();
  const s1 = startNode(["--state", dir, "--ports", `${free},0,0,0`, "--fund", saver.b58]);
  const { ready: rd1 } = await s1.ready;
  check("--ports: the asked port in the ready line", rd1.honest[0] === free, JSON.stringify(rd1));
  check("--state folder created private", (fs.statSync(dir).mode & 0o777) === 0o700);
  const S = rd1.honest[0];
  const sOwners = [newKey(), newKey(), newKey()];
  const sv = byAddress((await post(S, "admin/create_multisig",
    { owners: sOwners.map((k) => k.b58), threshold: 2, trx_sun: 50 * TRX, token_raw: 7_000_000 })).address);
  const sPay = await offline.transactionBuilder.sendTrx(stranger.b58, 3 * TRX, saver.b58, { blockHeader: await blockHeader(S) });
  await broadcast(signed(sPay, saver), S);
  const sTok = await trigger(sv, stranger, 2_000_000n, { permissionId: 2, port: S });
  await broadcast(signed(sTok, sOwners[1], sOwners[2]), S);
  const sTokInfo = await waitMined(sTok.txID, S);
  const sLast = await offline.transactionBuilder.sendTrx(stranger.b58, 4 * TRX, saver.b58, { blockHeader: await blockHeader(S) });
  await broadcast(signed(sLast, saver), S); // probably still pending when the node stops
  const before = {
    vault: await account(S, sv), token: await tokenOf(sv, S),
    info: await post(S, "wallet/gettransactioninfobyid", { value: sTok.txID }),
    block: await post(S, "wallet/getblockbynum", { num: sTokInfo.blockNumber }),
  };
  await checkStops(check, s1, "SIGTERM");

  const s2 = startNode(["--state", dir, "--ports", [...rd1.honest, rd1.liar].join(","), "--fund", saver.b58]);
  const { ready: rd2 } = await s2.ready;
  check("restart keeps the ports it is given", JSON.stringify([rd2.honest, rd2.liar]) === JSON.stringify([rd1.honest, rd1.liar]));
  const lastInfo = await waitMined(sLast.txID, S);
  check("restart: a transaction accepted before the stop is mined after it", lastInfo.id === sLast.txID, short(lastInfo));
  const after = {
    vault: await account(S, sv), token: await tokenOf(sv, S),
    info: await post(S, "wallet/gettransactioninfobyid", { value: sTok.txID }),
    block: await post(S, "wallet/getblockbynum", { num: sTokInfo.blockNumber }),
  };
  check("restart: the vault, its owners, threshold and balances are kept", JSON.stringify(after.vault) === JSON.stringify(before.vault) &&
    after.token === before.token && before.token === 5_000_000n, short(after.vault));
  check("restart: old transaction infos and blocks read back the same", JSON.stringify(after.info) === JSON.stringify(before.info) &&
    JSON.stringify(after.block) === JSON.stringify(before.block) && after.block.transactions?.some((t) => t.txID === sTok.txID),
  short(after.block));
  check("restart: --fund is not applied again", (await account(S, saver)).balance === (10_000 - 3 - 4) * TRX);
  const sSpend = await offline.transactionBuilder.sendTrx(stranger.b58, TRX, sv.b58, { permissionId: 2, blockHeader: await blockHeader(S) });
  const rss = await broadcast(signed(sSpend, sOwners[0], sOwners[1]), S);
  const sSpendInfo = await waitMined(sSpend.txID, S);
  check("restart: the chain goes on (a vault spend mined in a later block)", rss.result === true &&
    sSpendInfo.blockNumber > lastInfo.blockNumber && lastInfo.blockNumber > sTokInfo.blockNumber, short(sSpendInfo));

  // Killed outright just after a change, with a torn record at the end of the file: the change is there.
  const late = newKey();
  await post(S, "admin/fund", { address: late.b58, trx_sun: 7, token_raw: 0 });
  s2.child.kill("SIGKILL");
  await s2.exited;
  fs.appendFileSync(file, '{"e":[17');
  const s3 = startNode(["--state", dir]);
  const { ready: rd3 } = await s3.ready;
  const S3 = rd3.honest[0];
  check("SIGKILL and a torn last record: the last change is kept", (await account(S3, late)).balance === 7 &&
    (await post(S3, "wallet/gettransactioninfobyid", { value: sSpend.txID })).id === sSpend.txID);

  const refused = async (what, args, text) => {
    const r = await failedStart(["--state", dir, ...args]);
    check(`startup refused: ${what}`, r.code === 1 && r.stderr.includes(text) && r.stderr.includes(dir), r.stderr.trim());
  };
  await refused("a folder in use by a running node", [], "is in use by another node");
  await checkStops(check, s3, "SIGTERM");
  await refused("another network", ["--network", "mainnet"], "holds a nile chain, not mainnet");
  fs.appendFileSync(file, "not json\n");
  await refused("a line that is not a record", [], "is not a saved record");
}

finish(main(), () => { agent.destroy(); pki.remove(); });
