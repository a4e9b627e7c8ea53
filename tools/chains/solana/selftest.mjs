#!/usr/bin/env node
// Self-test of solana-node.mjs, written against the ecosystem's own client code (not the app's):
// the Squads SDK's instruction builders and a stock web3.js Connection over HTTPS with a throwaway CA.
// It runs a 2-of-3 multisig through SOL and SPL transfers, a rejection, a member addition that makes an
// older proposal stale, a race for one transaction index, the node's transaction checks, simulation,
// a dropped transaction and the liar; then the sandbox's ready-made vault and a chain kept in --state
// across a SIGKILL and a SIGTERM. Needs `openssl` on PATH.
//
//   node tools/chains/solana/selftest.mjs

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import { checkStops, loopbackAgent, postJson, startPeer, tally, testPki } from "../common/selftest-kit.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const {
  Connection, Keypair, LAMPORTS_PER_SOL, PublicKey, SystemProgram, TransactionMessage, VersionedTransaction,
} = require("@solana/web3.js");
const spl = require("@solana/spl-token");
const multisig = require("@sqds/multisig");
const bs58 = require("bs58");
const { Multisig, Proposal, ProgramConfig } = multisig.accounts;

const { check, finish } = tally();
const j = (v) => JSON.stringify(v, (_, x) => (typeof x === "bigint" ? `${x}` : x));

const pki = testPki("solana-selftest-");
const agent = loopbackAgent(pki.ca);
const url = (port) => `https://a.rpc.test:${port}/`;
// web3.js calls the global fetch, which ignores an https.Agent; hand it one that uses ours.
const httpsFetch = (input, init = {}) => new Promise((resolve, reject) => {
  const req = https.request(String(input), { method: init.method ?? "GET", agent, headers: init.headers }, (res) => {
    const chunks = [];
    res.on("data", (c) => chunks.push(c));
    res.on("end", () => resolve(new Response(Buffer.concat(chunks), { status: res.statusCode, headers: res.headers })));
  });
  req.on("error", reject);
  req.end(init.body);
});
const connect = (port) => new Connection(url(port), { commitment: "confirmed", fetch: httpsFetch, disableRetryOnRateLimit: true });

let rpcId = 0;
const rpc = (port, method, params = []) => postJson(agent, url(port), { jsonrpc: "2.0", id: ++rpcId, method, params });
const startNode = (args) => startPeer(path.join(HERE, "solana-node.mjs"), pki, args);

// ---------------------------------------------------------------- the test

async function main() {
  const [m1, m2, m3, m4] = [0, 1, 2, 3].map(() => Keypair.generate());
  const node = startNode(["--fund", m1.publicKey.toBase58()]);
  const { ready, ms: startMs } = await node.ready;
  console.log(`ready line after ${startMs} ms: ${JSON.stringify(ready)}`);
  check("ready line", ready.cluster === "devnet" && ready.genesisHash === "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG" &&
    ready.honest.length === 3 && Number.isInteger(ready.liar) && ready.tokens.USDC === "4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU" &&
    ready.program === multisig.PROGRAM_ID.toBase58());
  const [H, H2, H3] = ready.honest;
  const conn = connect(H);
  const usdc = new PublicKey(ready.tokens.USDC);

  for (const port of [...ready.honest, ready.liar]) {
    check(`genesis hash on ${port}`, (await connect(port).getGenesisHash()) === ready.genesisHash);
  }

  // ---- sending helpers: stock Connection for what should land, raw RPC to read refusals exactly
  const build = async (payer, ixs, signers) => {
    const { blockhash } = await conn.getLatestBlockhash();
    const tx = new VersionedTransaction(new TransactionMessage({ payerKey: payer.publicKey, recentBlockhash: blockhash, instructions: ixs }).compileToV0Message());
    tx.sign([payer, ...signers]);
    return tx;
  };
  const status = async (sig) => {
    for (let i = 0; i < 100; i++) { // the node settles at once; the loop only guards a slow machine
      const { value: [s] } = await conn.getSignatureStatuses([sig], { searchTransactionHistory: true });
      if (s && (s.confirmationStatus === "confirmed" || s.confirmationStatus === "finalized")) return s;
      await new Promise((r) => setTimeout(r, 20));
    }
    return null;
  };
  const land = async (payer, ixs, signers = []) => {
    const tx = await build(payer, ixs, signers);
    const sig = await conn.sendRawTransaction(tx.serialize());
    const s = await status(sig);
    if (!s || s.err) throw new Error(`transaction ${sig} did not land cleanly: ${j(s)}`);
    return sig;
  };
  const sendRaw = async (tx, cfg = {}) => rpc(H2, "sendTransaction", [Buffer.from(tx.serialize()).toString("base64"), { encoding: "base64", ...cfg }]);
  const refusal = async (payer, ixs, signers = []) => (await sendRaw(await build(payer, ixs, signers))).error;
  const customOf = (err) => err?.data?.err?.InstructionError?.[1]?.Custom;

  // ---- funding and token shapes
  check("funded SOL", (await conn.getBalance(m1.publicKey)) === 100 * LAMPORTS_PER_SOL);
  const m1Ata = spl.getAssociatedTokenAddressSync(usdc, m1.publicKey);
  const tb = (await conn.getTokenAccountBalance(m1Ata)).value;
  check("funded USDC", tb.amount === "1000000000000" && tb.decimals === 6 && tb.uiAmountString === "1000000", j(tb));
  const parsedMint = (await conn.getParsedAccountInfo(usdc)).value?.data;
  check("mint in jsonParsed", parsedMint?.program === "spl-token" && parsedMint.parsed.type === "mint" && parsedMint.parsed.info.decimals === 6);
  const parsedAta = (await conn.getParsedAccountInfo(m1Ata)).value?.data;
  check("token account in jsonParsed", parsedAta?.parsed?.type === "account" && parsedAta.parsed.info.owner === m1.publicKey.toBase58() &&
    parsedAta.parsed.info.tokenAmount.amount === "1000000000000");
  for (const kp of [m2, m3, m4]) await status(await conn.requestAirdrop(kp.publicKey, 2 * LAMPORTS_PER_SOL));
  check("airdrop", (await conn.getBalance(m2.publicKey)) === 2 * LAMPORTS_PER_SOL);

  // ---- multisig creation
  const [programConfigPda] = multisig.getProgramConfigPda({});
  const { treasury } = await ProgramConfig.fromAccountAddress(conn, programConfigPda);
  const all = multisig.types.Permissions.all();
  const members = [m1, m2, m3].map((k) => ({ key: k.publicKey, permissions: all }));
  const createIx = (createKey, over = {}) => multisig.instructions.multisigCreateV2({
    treasury, creator: m1.publicKey, createKey: createKey.publicKey,
    multisigPda: multisig.getMultisigPda({ createKey: createKey.publicKey })[0],
    configAuthority: null, threshold: 2, members, timeLock: 0, rentCollector: null, ...over,
  });
  const createKey = Keypair.generate();
  const [msPda] = multisig.getMultisigPda({ createKey: createKey.publicKey });
  {
    const { blockhash } = await conn.getLatestBlockhash();
    const tx = multisig.transactions.multisigCreateV2({
      blockhash, treasury, createKey: createKey.publicKey, creator: m1.publicKey, multisigPda: msPda,
      configAuthority: null, threshold: 2, members, timeLock: 0, rentCollector: null,
    });
    tx.sign([m1, createKey]);
    const s = await status(await conn.sendRawTransaction(tx.serialize()));
    check("multisig_create_v2 lands", s && s.err === null);
  }
  let ms = await Multisig.fromAccountAddress(conn, msPda);
  const sortedKeys = [m1, m2, m3].map((k) => k.publicKey.toBase58()).sort((a, b) => Buffer.compare(bs58.decode(a), bs58.decode(b)));
  check("multisig account", ms.threshold === 2 && ms.members.map((m) => m.key.toBase58()).join() === sortedKeys.join() &&
    ms.transactionIndex.toString() === "0" && ms.createKey.equals(createKey.publicKey), `threshold ${ms.threshold}`);

  const unsignedCreateKey = Keypair.generate();
  const notSigning = createIx(unsignedCreateKey);
  notSigning.keys.find((k) => k.pubkey.equals(unsignedCreateKey.publicKey)).isSigner = false;
  const k2 = Keypair.generate(), k3 = Keypair.generate();
  for (const [what, payer, ixs, signers, code] of [
    ["create key must sign", m1, [notSigning], [], 3010],
    ["treasury must be the configured one", m1, [createIx(k2, { treasury: m2.publicKey })], [k2], 6014],
    ["threshold above the voters", m1, [createIx(k3, { threshold: 4 })], [k3], 6003],
    // another creator, so the bytes differ from the creation that landed
    ["same create key twice", m2, [createIx(createKey, { creator: m2.publicKey })], [createKey], 0],
  ]) {
    const err = await refusal(payer, ixs, signers);
    check(`refused: ${what}`, err?.code === -32002 && customOf(err) === code, err?.message);
  }

  // A creation fee in the program config goes from the creator to the treasury.
  {
    await rpc(H, "pv_setProgramConfig", [{ multisigCreationFee: 1_000_000 }]);
    const key = Keypair.generate();
    const before = await conn.getBalance(treasury);
    await land(m2, [createIx(key, { creator: m2.publicKey })], [key]);
    check("creation fee paid to the treasury", (await conn.getBalance(treasury)) === before + 1_000_000);
    await rpc(H, "pv_setProgramConfig", [{ multisigCreationFee: 0 }]);
  }

  // ---- vault 0 and the proposal flow
  const [vault] = multisig.getVaultPda({ multisigPda: msPda, index: 0 });
  await land(m1, [SystemProgram.transfer({ fromPubkey: m1.publicKey, toPubkey: vault, lamports: 5 * LAMPORTS_PER_SOL })]);
  const nextIndex = async () => BigInt((await Multisig.fromAccountAddress(conn, msPda)).transactionIndex.toString()) + 1n;
  const vaultTx = async (creator, inner, { approve = true } = {}) => {
    const transactionIndex = await nextIndex();
    const { blockhash } = await conn.getLatestBlockhash();
    const ixs = [
      multisig.instructions.vaultTransactionCreate({ multisigPda: msPda, transactionIndex, creator: creator.publicKey, vaultIndex: 0,
        ephemeralSigners: 0, transactionMessage: new TransactionMessage({ payerKey: vault, recentBlockhash: blockhash, instructions: inner }) }),
      multisig.instructions.proposalCreate({ multisigPda: msPda, transactionIndex, creator: creator.publicKey }),
    ];
    if (approve) ixs.push(multisig.instructions.proposalApprove({ multisigPda: msPda, transactionIndex, member: creator.publicKey }));
    await land(creator, ixs);
    return transactionIndex;
  };
  const approveIx = (member, transactionIndex) => multisig.instructions.proposalApprove({ multisigPda: msPda, transactionIndex, member: member.publicKey });
  const rejectIx = (member, transactionIndex) => multisig.instructions.proposalReject({ multisigPda: msPda, transactionIndex, member: member.publicKey });
  const executeIx = async (member, transactionIndex) =>
    (await multisig.instructions.vaultTransactionExecute({ connection: conn, multisigPda: msPda, transactionIndex, member: member.publicKey })).instruction;
  const proposal = (transactionIndex) => Proposal.fromAccountAddress(conn, multisig.getProposalPda({ multisigPda: msPda, transactionIndex })[0]);

  // SOL transfer
  const recipient = Keypair.generate().publicKey;
  const solTx = await vaultTx(m1, [SystemProgram.transfer({ fromPubkey: vault, toPubkey: recipient, lamports: LAMPORTS_PER_SOL })]);
  let p = await proposal(solTx);
  check("create + propose + approve in one transaction", p.status.__kind === "Active" && p.approved.length === 1 && p.approved[0].equals(m1.publicKey));
  const stranger = Keypair.generate();
  await status(await conn.requestAirdrop(stranger.publicKey, LAMPORTS_PER_SOL));
  for (const [what, payer, ixs, code] of [
    ["approving twice", m1, [approveIx(m1, solTx)], 6010],
    ["a non-member's vote", stranger, [approveIx(stranger, solTx)], 6005],
    ["execution before approval", m1, [await executeIx(m1, solTx)], 6008],
  ]) {
    const err = await refusal(payer, ixs);
    check(`refused: ${what}`, customOf(err) === code, err?.message);
  }
  await land(m2, [approveIx(m2, solTx)]);
  p = await proposal(solTx);
  check("threshold reached → Approved", p.status.__kind === "Approved" && p.approved.length === 2);
  const lateVote = await refusal(m3, [approveIx(m3, solTx)]);
  check("refused: a vote on an Approved proposal", customOf(lateVote) === 6008, lateVote?.message);
  const vaultBefore = await conn.getBalance(vault);
  await land(m3, [await executeIx(m3, solTx)]);
  check("SOL transfer executed", (await conn.getBalance(recipient)) === LAMPORTS_PER_SOL &&
    (await conn.getBalance(vault)) === vaultBefore - LAMPORTS_PER_SOL && (await proposal(solTx)).status.__kind === "Executed");
  const again = await refusal(m1, [await executeIx(m1, solTx)]); // not m3: that would repeat the same signature
  check("refused: executing twice", customOf(again) === 6008, again?.message);

  // SPL transfer, with the recipient's token account created by the vault
  const vaultAta = spl.getAssociatedTokenAddressSync(usdc, vault, true);
  await land(m1, [
    spl.createAssociatedTokenAccountIdempotentInstruction(m1.publicKey, vaultAta, vault, usdc),
    spl.createTransferInstruction(m1Ata, vaultAta, m1.publicKey, 10_000_000n),
  ]);
  const tokenRecipient = Keypair.generate().publicKey;
  const recipientAta = spl.getAssociatedTokenAddressSync(usdc, tokenRecipient, true);
  const splTx = await vaultTx(m2, [
    spl.createAssociatedTokenAccountIdempotentInstruction(vault, recipientAta, tokenRecipient, usdc),
    spl.createTransferInstruction(vaultAta, recipientAta, vault, 1_234_567n),
  ]);
  await land(m3, [approveIx(m3, splTx)]);
  await land(m1, [await executeIx(m1, splTx)]);
  const got = (await conn.getTokenAccountBalance(recipientAta)).value;
  const kept = (await conn.getTokenAccountBalance(vaultAta)).value;
  check("SPL transfer executed (recipient's token account created)", got.amount === "1234567" && kept.amount === String(10_000_000 - 1_234_567), `${got.uiAmountString}`);

  // Rejection by two of three voters (cutoff = 3 - 2 + 1)
  const rejTx = await vaultTx(m1, [SystemProgram.transfer({ fromPubkey: vault, toPubkey: recipient, lamports: 1 })], { approve: false });
  await land(m2, [rejectIx(m2, rejTx)]);
  check("one rejection keeps it Active", (await proposal(rejTx)).status.__kind === "Active");
  await land(m3, [rejectIx(m3, rejTx)]);
  p = await proposal(rejTx);
  check("two rejections → Rejected", p.status.__kind === "Rejected" && p.rejected.length === 2);
  const afterReject = await refusal(m1, [approveIx(m1, rejTx)]);
  check("refused: approving a Rejected proposal", customOf(afterReject) === 6008, afterReject?.message);

  // Config transaction: add a member and raise the threshold; an older Active proposal turns stale
  const olderTx = await vaultTx(m1, [SystemProgram.transfer({ fromPubkey: vault, toPubkey: recipient, lamports: 2 })]);
  const cfgIndex = await nextIndex();
  await land(m1, [
    multisig.instructions.configTransactionCreate({ multisigPda: msPda, transactionIndex: cfgIndex, creator: m1.publicKey,
      actions: [{ __kind: "AddMember", newMember: { key: m4.publicKey, permissions: all } }, { __kind: "ChangeThreshold", newThreshold: 3 }] }),
    multisig.instructions.proposalCreate({ multisigPda: msPda, transactionIndex: cfgIndex, creator: m1.publicKey }),
    approveIx(m1, cfgIndex),
  ]);
  await land(m2, [approveIx(m2, cfgIndex)]);
  const sizeBefore = (await conn.getAccountInfo(msPda)).data.length;
  await land(m2, [multisig.instructions.configTransactionExecute({ multisigPda: msPda, transactionIndex: cfgIndex, member: m2.publicKey, rentPayer: m2.publicKey })]);
  ms = await Multisig.fromAccountAddress(conn, msPda);
  const info = await conn.getAccountInfo(msPda);
  check("config transaction executed", ms.members.length === 4 && ms.threshold === 3 && ms.staleTransactionIndex.toString() === String(cfgIndex) &&
    info.data.length > sizeBefore && info.lamports >= await conn.getMinimumBalanceForRentExemption(info.data.length),
    `members ${ms.members.length}, threshold ${ms.threshold}, stale ${ms.staleTransactionIndex}, ${sizeBefore} → ${info.data.length} bytes`);
  const stale = await refusal(m2, [approveIx(m2, olderTx)]);
  check("refused: approving a proposal made stale", customOf(stale) === 6007, stale?.message);

  // Two creators claim the same transaction index: the program takes only the first.
  {
    const index = await nextIndex();
    const { blockhash } = await conn.getLatestBlockhash();
    const claim = (creator, lamports) => {
      const ix = multisig.instructions.vaultTransactionCreate({ multisigPda: msPda, transactionIndex: index, creator: creator.publicKey, vaultIndex: 0,
        ephemeralSigners: 0, transactionMessage: new TransactionMessage({ payerKey: vault, recentBlockhash: blockhash,
          instructions: [SystemProgram.transfer({ fromPubkey: vault, toPubkey: recipient, lamports })] }) });
      const tx = new VersionedTransaction(new TransactionMessage({ payerKey: creator.publicKey, recentBlockhash: blockhash, instructions: [ix] }).compileToV0Message());
      tx.sign([creator]);
      return tx;
    };
    const first = claim(m1, 3), second = claim(m2, 4), third = claim(m3, 5);
    check("first claim lands", (await status(await conn.sendRawTransaction(first.serialize()))).err === null);
    const err = (await sendRaw(second)).error;
    check("second claim of the same index refused (preflight)", err?.code === -32002 && customOf(err) === 2006 &&
      err.data.logs.some((l) => l.includes("ConstraintSeeds")), err?.message);
    const m3Before = await conn.getBalance(m3.publicKey);
    const sig = (await sendRaw(third, { skipPreflight: true })).result;
    const s = await status(sig);
    check("same claim without preflight lands failed, fee taken", s?.err?.InstructionError?.[1]?.Custom === 2006 &&
      (await conn.getBalance(m3.publicKey)) === m3Before - 5000 && (await nextIndex()) === index + 1n, j(s?.err));
  }

  // Atomicity: the second instruction fails, so the first one's account and counter change are undone.
  {
    const index = await nextIndex();
    const { blockhash } = await conn.getLatestBlockhash();
    const ixs = [
      multisig.instructions.vaultTransactionCreate({ multisigPda: msPda, transactionIndex: index, creator: m1.publicKey, vaultIndex: 0,
        ephemeralSigners: 0, transactionMessage: new TransactionMessage({ payerKey: vault, recentBlockhash: blockhash, instructions: [] }) }),
      multisig.instructions.proposalCreate({ multisigPda: msPda, transactionIndex: index + 5n, creator: m1.publicKey }),
    ];
    const before = await conn.getBalance(m1.publicKey);
    const err = await refusal(m1, ixs);
    check("failing second instruction → whole transaction refused", err?.data?.err?.InstructionError?.[0] === 1 && customOf(err) === 6009, err?.message);
    const tx = await build(m1, ixs, []);
    const s = await status((await sendRaw(tx, { skipPreflight: true })).result);
    const txAccount = await conn.getAccountInfo(multisig.getTransactionPda({ multisigPda: msPda, index })[0]);
    check("…and when it lands failed, only the fee is gone", s?.err !== null && txAccount === null && (await nextIndex()) === index &&
      (await conn.getBalance(m1.publicKey)) === before - 5000);
  }

  // ---- the node's own transaction checks
  {
    const plain = async (payer = m1) => build(payer, [SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: recipient, lamports: 1000 })], []);
    const tampered = await plain();
    tampered.signatures[0][5] ^= 1;
    const unknownHash = new VersionedTransaction(new TransactionMessage({ payerKey: m1.publicKey, recentBlockhash: bs58.encode(Buffer.alloc(32, 7)),
      instructions: [SystemProgram.transfer({ fromPubkey: m1.publicKey, toPubkey: recipient, lamports: 1000 })] }).compileToV0Message());
    unknownHash.sign([m1]);
    const landed = await plain();
    await status((await sendRaw(landed)).result);
    const broke = Keypair.generate();
    const unfunded = await plain(broke);
    for (const [what, tx, code, err] of [
      ["bad signature", tampered, -32003, undefined],
      ["unknown blockhash", unknownHash, -32002, "BlockhashNotFound"],
      ["duplicate", landed, -32002, "AlreadyProcessed"],
      ["unfunded fee payer", unfunded, -32002, "AccountNotFound"],
    ]) {
      const e = (await sendRaw(tx)).error;
      check(`refused: ${what}`, e?.code === code && e?.data?.err === err, e?.message);
    }
    const old = await plain();
    await rpc(H, "pv_advanceSlots", [{ slots: 151 }]);
    const expired = (await sendRaw(old)).error;
    check("refused: blockhash older than 150 slots", expired?.data?.err === "BlockhashNotFound", expired?.message);
    const garbage = await rpc(H, "sendTransaction", ["AAAA", { encoding: "base64" }]);
    check("refused: undecodable transaction", garbage.error?.code === -32602, garbage.error?.message);
    const b58 = await plain();
    const sig = (await rpc(H3, "sendTransaction", [bs58.encode(b58.serialize())])).result; // base58 is the default
    check("base58 sendTransaction", (await status(sig))?.err === null);
  }

  // ---- simulation of an unsigned inner message, as the app previews a transfer
  {
    const inner = new VersionedTransaction(new TransactionMessage({ payerKey: vault, recentBlockhash: bs58.encode(Buffer.alloc(32)),
      instructions: [SystemProgram.transfer({ fromPubkey: vault, toPubkey: recipient, lamports: 7 })] }).compileToV0Message());
    const b64 = Buffer.from(inner.serialize()).toString("base64");
    const before = await conn.getBalance(recipient);
    const r = await rpc(H, "simulateTransaction", [b64, { encoding: "base64", sigVerify: false, replaceRecentBlockhash: true,
      accounts: { addresses: [recipient.toBase58()], encoding: "base64" } }]);
    const v = r.result?.value;
    check("simulateTransaction", v?.err === null && v.replacementBlockhash?.blockhash && v.accounts?.[0]?.lamports === before + 7 &&
      (await conn.getBalance(recipient)) === before, j(v?.err));
    const both = await rpc(H, "simulateTransaction", [b64, { encoding: "base64", sigVerify: true, replaceRecentBlockhash: true }]);
    check("refused: sigVerify with replaceRecentBlockhash", both.error?.code === -32602, both.error?.message);
  }

  // ---- a creation that is acknowledged but never lands
  {
    const index = await nextIndex();
    await rpc(H, "pv_dropNextTransaction", [{}]);
    const { blockhash } = await conn.getLatestBlockhash();
    const ix = multisig.instructions.vaultTransactionCreate({ multisigPda: msPda, transactionIndex: index, creator: m1.publicKey, vaultIndex: 0,
      ephemeralSigners: 0, transactionMessage: new TransactionMessage({ payerKey: vault, recentBlockhash: blockhash, instructions: [] }) });
    const tx = await build(m1, [ix], []);
    const r = await sendRaw(tx);
    const { value: [s] } = await conn.getSignatureStatuses([r.result], { searchTransactionHistory: true });
    check("dropped transaction: signature answered, never lands", typeof r.result === "string" && s === null && (await nextIndex()) === index);
    const resent = await sendRaw(tx);
    check("…and the same transaction sent again lands", (await status(resent.result))?.err === null && (await nextIndex()) === index + 1n);
  }

  // ---- the liar
  {
    const liar = connect(ready.liar);
    const honestMs = await Multisig.fromAccountAddress(connect(H3), msPda);
    const liarMs = await Multisig.fromAccountAddress(liar, msPda);
    check("liar: multisig threshold + 1", liarMs.threshold === honestMs.threshold + 1 && liarMs.members.length === honestMs.members.length,
      `honest ${honestMs.threshold}, liar ${liarMs.threshold}`);
    const [hb, lb] = [await conn.getBalance(vault), await liar.getBalance(vault)];
    const [ht, lt] = [(await conn.getTokenAccountBalance(vaultAta)).value.amount, (await liar.getTokenAccountBalance(vaultAta)).value.amount];
    check("liar: balances + 1", lb === hb + 1 && BigInt(lt) === BigInt(ht) + 1n, `${hb}/${lb}, ${ht}/${lt}`);
    const many = await rpc(ready.liar, "getMultipleAccounts", [[msPda.toBase58(), vault.toBase58()], { encoding: "base64" }]);
    const honestMany = await rpc(H, "getMultipleAccounts", [[msPda.toBase58(), vault.toBase58()], { encoding: "base64" }]);
    check("liar: getMultipleAccounts differs, honest ports agree", many.result.value[0].data[0] !== honestMany.result.value[0].data[0] &&
      j((await rpc(H2, "getMultipleAccounts", [[msPda.toBase58(), vault.toBase58()], { encoding: "base64" }])).result.value) === j(honestMany.result.value));
  }

  await checkStops(check, node, "stdin EOF");

  const node2 = startNode(["--cluster", "mainnet-beta"]);
  const r2 = await node2.ready;
  console.log(`mainnet-beta ready line after ${r2.ms} ms: ${JSON.stringify(r2.ready)}`);
  const conn2 = connect(r2.ready.honest[0]);
  const mint2 = (await conn2.getParsedAccountInfo(new PublicKey("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"))).value?.data;
  check("mainnet-beta identity and USDC", (await conn2.getGenesisHash()) === "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d" &&
    r2.ready.tokens.USDC === "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v" && mint2?.parsed?.info?.decimals === 6);
  await checkStops(check, node2, "SIGTERM");

  await sandbox();
}

// ---------------------------------------------------------------- sandbox: vault method and --state

const freePort = () => new Promise((resolve, reject) => {
  const srv = net.createServer().once("error", reject).listen(0, "127.0.0.1", () => {
    const { port } = srv.address();
    srv.close(() => resolve(port));
  });
});

async function sandbox() {
  const dir = path.join(pki.dir, "state");
  const stateFile = path.join(dir, "solana-state.json");
  const wanted = await freePort();
  let node = startNode(["--state", dir, "--ports", `${wanted},0,0,0`]);
  let { ready } = await node.ready;
  check("--state on an empty directory: fresh, 0700, saved; --ports honoured", ready.state === "fresh" && ready.honest[0] === wanted &&
    (fs.statSync(dir).mode & 0o777) === 0o700 && fs.existsSync(stateFile), JSON.stringify(ready));
  const ports = [...ready.honest, ready.liar];
  let port = ready.honest[0];
  let conn = connect(port);
  const usdc = new PublicKey(ready.tokens.USDC);
  const call = async (method, params) => {
    const r = await rpc(port, method, [params]);
    if (r.error) throw new Error(`${method}: ${r.error.message}`);
    return r.result;
  };
  const status = async (sig) => {
    for (let i = 0; i < 100; i++) {
      const { value: [s] } = await conn.getSignatureStatuses([sig], { searchTransactionHistory: true });
      if (s) return s;
      await new Promise((r) => setTimeout(r, 20));
    }
    return null;
  };
  const land = async (payer, ixs) => {
    const { blockhash } = await conn.getLatestBlockhash();
    const tx = new VersionedTransaction(new TransactionMessage({ payerKey: payer.publicKey, recentBlockhash: blockhash, instructions: ixs }).compileToV0Message());
    tx.sign([payer]);
    const sig = await conn.sendRawTransaction(tx.serialize());
    const s = await status(sig);
    if (!s || s.err) throw new Error(`transaction ${sig} did not land cleanly: ${j(s)}`);
    return sig;
  };

  // pv_fund: defaults, and amounts in whole units
  const [a, b, c] = [0, 1, 2].map(() => Keypair.generate());
  await call("pv_fund", { owner: a.publicKey.toBase58() });
  await call("pv_fund", { owner: b.publicKey.toBase58(), sol: "2.5", usdc: 0.25 });
  await call("pv_fund", { owner: c.publicKey.toBase58(), sol: 1, usdc: 0 });
  const ataOf = (owner) => spl.getAssociatedTokenAddressSync(usdc, owner, true);
  const tokens = async (owner) => (await conn.getTokenAccountBalance(ataOf(owner))).value.amount;
  check("pv_fund: 100 SOL + 1,000,000 USDC by default, given amounts otherwise, token account created", 
    (await conn.getBalance(a.publicKey)) === 100 * LAMPORTS_PER_SOL && (await tokens(a.publicKey)) === "1000000000000" &&
    (await conn.getBalance(b.publicKey)) === 2.5 * LAMPORTS_PER_SOL && (await tokens(b.publicKey)) === "250000" &&
    (await tokens(c.publicKey)) === "0");

  // pv_createMultisig: what a multisig_create_v2 by a real user leaves, vault 0 funded
  const memberKeys = [a, b, c].map((k) => k.publicKey.toBase58());
  const made = await call("pv_createMultisig", { members: memberKeys, threshold: 2, sol: 7, usdc: "1234.5" });
  const msPda = new PublicKey(made.multisig);
  const [vault] = multisig.getVaultPda({ multisigPda: msPda, index: 0 });
  const ms = await Multisig.fromAccountAddress(conn, msPda);
  const sorted = [...memberKeys].sort((x, y) => Buffer.compare(bs58.decode(x), bs58.decode(y)));
  check("pv_createMultisig: the Squads account reads back right", made.vault === vault.toBase58() && ms.threshold === 2 &&
    ms.members.map((m) => m.key.toBase58()).join() === sorted.join() && ms.members.every((m) => m.permissions.mask === 7) &&
    ms.configAuthority.equals(PublicKey.default) && ms.timeLock === 0 && ms.rentCollector === null &&
    ms.transactionIndex.toString() === "0" && ms.createKey.toBase58() === made.createKey &&
    msPda.equals(multisig.getMultisigPda({ createKey: ms.createKey })[0]), j({ made, threshold: ms.threshold }));
  check("…created by a transaction that landed", (await status(made.signature))?.err === null);
  check("…vault 0 funded with SOL and USDC", (await conn.getBalance(vault)) === 7 * LAMPORTS_PER_SOL && (await tokens(vault)) === "1234500000");
  for (const [what, params] of [
    ["no members", { members: [], threshold: 1 }],
    ["a member twice", { members: [memberKeys[0], memberKeys[0]], threshold: 1 }],
    ["threshold 0", { members: memberKeys, threshold: 0 }],
    ["threshold above the members", { members: memberKeys, threshold: 4 }],
    ["a bad key", { members: ["not-a-key"], threshold: 1 }],
    ["too many decimals", { members: memberKeys, threshold: 1, usdc: "0.0000001" }],
    ["a negative amount", { members: memberKeys, threshold: 1, sol: -1 }],
  ]) {
    const r = await rpc(port, "pv_createMultisig", [params]);
    check(`pv_createMultisig refuses ${what}`, r.error?.code === -32602, r.error?.message);
  }

  // A proposal carried to execution, then one left half-approved, before the node stops.
  const recipient = Keypair.generate().publicKey;
  const vaultTx = async (creator, lamports) => {
    const transactionIndex = BigInt((await Multisig.fromAccountAddress(conn, msPda)).transactionIndex.toString()) + 1n;
    const { blockhash } = await conn.getLatestBlockhash();
    await land(creator, [
      multisig.instructions.vaultTransactionCreate({ multisigPda: msPda, transactionIndex, creator: creator.publicKey, vaultIndex: 0,
        ephemeralSigners: 0, transactionMessage: new TransactionMessage({ payerKey: vault, recentBlockhash: blockhash,
          instructions: [SystemProgram.transfer({ fromPubkey: vault, toPubkey: recipient, lamports })] }) }),
      multisig.instructions.proposalCreate({ multisigPda: msPda, transactionIndex, creator: creator.publicKey }),
      multisig.instructions.proposalApprove({ multisigPda: msPda, transactionIndex, member: creator.publicKey }),
    ]);
    return transactionIndex;
  };
  const approve = (member, transactionIndex) => land(member, [multisig.instructions.proposalApprove({ multisigPda: msPda, transactionIndex, member: member.publicKey })]);
  const execute = async (member, transactionIndex) => land(member, [(await multisig.instructions.vaultTransactionExecute({
    connection: conn, multisigPda: msPda, transactionIndex, member: member.publicKey })).instruction]);
  const proposal = (transactionIndex) => Proposal.fromAccountAddress(conn, multisig.getProposalPda({ multisigPda: msPda, transactionIndex })[0]);
  const first = await vaultTx(a, LAMPORTS_PER_SOL);
  await approve(b, first);
  const executedSig = await execute(c, first);
  const second = await vaultTx(b, 2 * LAMPORTS_PER_SOL);
  await call("pv_setProgramConfig", { multisigCreationFee: 1_000_000 });
  await call("pv_advanceSlots", { slots: 10 });
  const { blockhash: oldHash } = await conn.getLatestBlockhash();
  const before = { slot: await conn.getSlot(), count: await conn.getTransactionCount(), vault: await conn.getBalance(vault) };

  // What a SIGKILL right after the answers leaves must already be complete.
  node.child.kill("SIGKILL");
  await node.exited;
  node = startNode(["--state", dir, "--ports", ports.join(",")]);
  const restarted = await node.ready;
  ready = restarted.ready;
  console.log(`restarted on the saved state after ${restarted.ms} ms`);
  port = ready.honest[0];
  conn = connect(port);
  check("restart after SIGKILL: restored on the same ports", ready.state === "restored" && j([...ready.honest, ready.liar]) === j(ports), JSON.stringify(ready));
  const ms2 = await Multisig.fromAccountAddress(conn, msPda);
  const p1 = await proposal(first), p2 = await proposal(second);
  const config = await ProgramConfig.fromAccountAddress(conn, multisig.getProgramConfigPda({})[0]);
  check("…the multisig, its proposals and balances are there", ms2.threshold === 2 && ms2.members.length === 3 &&
    ms2.transactionIndex.toString() === "2" && p1.status.__kind === "Executed" && p2.status.__kind === "Active" && p2.approved.length === 1 &&
    (await conn.getBalance(recipient)) === LAMPORTS_PER_SOL && (await conn.getBalance(vault)) === before.vault &&
    (await tokens(vault)) === "1234500000" && (await tokens(b.publicKey)) === "250000" && config.multisigCreationFee.toString() === "1000000",
    `index ${ms2.transactionIndex}, ${p1.status.__kind}, ${p2.status.__kind}`);
  check("…earlier signatures still have their status", (await status(executedSig))?.err === null && (await status(made.signature))?.err === null);
  const after = { slot: await conn.getSlot(), count: await conn.getTransactionCount() };
  check("…the slot goes on, a recent blockhash stays valid, the count is kept", after.slot > before.slot && after.count === before.count &&
    (await conn.isBlockhashValid(oldHash)).value === true, j({ before, after }));

  // The chain continues: the half-approved proposal executes, and a new one takes the next index.
  await approve(c, second);
  await execute(a, second);
  const third = await vaultTx(c, 3);
  check("…new transactions land and the proposal counter goes on", (await proposal(second)).status.__kind === "Executed" && third === 3n &&
    (await conn.getBalance(recipient)) === 3 * LAMPORTS_PER_SOL);
  const treasuryBefore = await conn.getBalance(config.treasury);
  const made2 = await call("pv_createMultisig", { members: memberKeys.slice(0, 2), threshold: 1 });
  check("…pv_createMultisig pays the creation fee now configured", (await Multisig.fromAccountAddress(conn, new PublicKey(made2.multisig))).threshold === 1 &&
    (await conn.getBalance(config.treasury)) === treasuryBefore + 1_000_000);
  await checkStops(check, node, "SIGTERM");

  node = startNode(["--state", dir]);
  ready = (await node.ready).ready;
  port = ready.honest[0];
  conn = connect(port);
  check("restart after SIGTERM keeps the changes made since", ready.state === "restored" && (await proposal(third)).approved.length === 1 &&
    (await conn.getAccountInfo(new PublicKey(made2.multisig))) !== null && (await conn.getTransactionCount()) > after.count);
  await checkStops(check, node, "stdin EOF");

  // A state that cannot be read stops the start, naming the file, and is left as it was.
  const good = fs.readFileSync(stateFile, "utf8");
  for (const [what, text, args] of [
    ["a torn state file", good.slice(0, Math.floor(good.length / 2)), []],
    ["garbage", "\u0000\u0001garbage", []],
    ["another cluster's state", good, ["--cluster", "mainnet-beta"]],
  ]) {
    fs.writeFileSync(stateFile, text);
    const r = spawnSync(process.execPath, [path.join(HERE, "solana-node.mjs"), "--cert", pki.cert, "--key", pki.key, "--state", dir, ...args],
      { input: "", encoding: "utf8", timeout: 30000 });
    const said = r.stderr.trim();
    check(`refused at startup: ${what}`, r.status === 1 && r.stdout === "" && said.startsWith("solana-node: startup failed: ") &&
      said.includes(stateFile) && fs.readFileSync(stateFile, "utf8") === text, said);
  }
  fs.writeFileSync(stateFile, good);
}

finish(main(), () => { agent.destroy(); pki.remove(); });
