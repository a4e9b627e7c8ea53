#!/usr/bin/env node
// Self-test of evm-node.mjs, written against ethers (not the app's code): starts the node as a child
// with a throwaway CA, deploys a real 1-of-1 Safe through the canonical proxy factory, executes a Safe
// transaction, and compares what the honest endpoints and the liar answer; then the sandbox methods and
// a chain kept with --state across restarts and kills. Needs `openssl` on PATH.
//
//   node tools/chains/evm/selftest.mjs

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { checkStops, loopbackAgent, postJson, startPeer, tally, testPki } from "../common/selftest-kit.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const ethers = require("ethers");
const { Contract, FetchRequest, JsonRpcProvider, TypedDataEncoder, Wallet, ZeroAddress, getCreate2Address,
  keccak256, parseEther, solidityPacked, AbiCoder } = ethers;

const SINGLETON = "0x29fcB43b46531BcA003ddC8FCB67FFE91900C762";
const FACTORY = "0x4e1DCf7AD4e460CfD30791CCC4F9c8a4f820ec67";
const HANDLER = "0xfd0732Dc9E303f09fCEf3a7388Ad10A83459Ec99";
const DEAD = "0x000000000000000000000000000000000000dEaD";
const ARTIFACTS = path.join(HERE, "node_modules/@safe-global/safe-contracts/build/artifacts/contracts");
const safeAbi = require(path.join(ARTIFACTS, "SafeL2.sol/SafeL2.json")).abi;
const factoryAbi = require(path.join(ARTIFACTS, "proxies/SafeProxyFactory.sol/SafeProxyFactory.json")).abi;
const erc20Abi = [
  "function name() view returns (string)", "function symbol() view returns (string)",
  "function decimals() view returns (uint8)", "function balanceOf(address) view returns (uint256)",
  "function transfer(address to, uint256 amount) returns (bool)",
];

const { check, finish } = tally();
const eq = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();

const pki = testPki("evm-selftest-");
const agent = loopbackAgent(pki.ca);
FetchRequest.registerGetUrl(FetchRequest.createGetUrlFunc({ agent }));
const url = (port) => `https://a.rpc.test:${port}/`;
const providerAt = (port, chainId) => new JsonRpcProvider(url(port), chainId, { staticNetwork: true, cacheTimeout: -1 });
const rawRpc = (port, body) => postJson(agent, url(port), body);
const startNode = (args) => startPeer(path.join(HERE, "evm-node.mjs"), pki, args);

// ---------------------------------------------------------------- the test

async function main() {
  const owner = Wallet.createRandom();
  const node = startNode(["--fund", owner.address]);
  const { ready, ms } = await node.ready;
  console.log(`ready line after ${ms} ms: ${JSON.stringify(ready)}`);
  check("ready line shape", ready.chainId === 11155111 && ready.honest.length === 3 && Number.isInteger(ready.liar) &&
    eq(ready.tokens.USDC, "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238") &&
    eq(ready.tokens.USDT, "0xaA8E23Fb1079EA71e0a56F48a2aA51851D8433D0") && !("state" in ready));

  const honest = providerAt(ready.honest[0], ready.chainId);
  const liar = providerAt(ready.liar, ready.chainId);
  for (const port of [...ready.honest, ready.liar]) {
    const r = await rawRpc(port, { jsonrpc: "2.0", id: 7, method: "eth_chainId", params: [] });
    check(`eth_chainId on ${port}`, r.id === 7 && r.result === "0xaa36a7", r.result);
  }
  for (const a of [SINGLETON, FACTORY, HANDLER]) {
    const code = await honest.getCode(a);
    check(`Safe code at ${a}`, code.length > 2, `${(code.length - 2) / 2} bytes`);
  }

  for (const [sym, addr] of Object.entries(ready.tokens)) {
    const t = new Contract(addr, erc20Abi, honest);
    const [name, symbol, decimals, bal] = [await t.name(), await t.symbol(), await t.decimals(), await t.balanceOf(owner.address)];
    check(`${sym} token`, symbol === sym && decimals === 6n && bal === 1_000_000n * 10n ** 6n, `${name}/${symbol}/${decimals}, funded ${bal}`);
  }
  const eth = await honest.getBalance(owner.address);
  check("funded native balance", eth === parseEther("100"), `${eth}`);

  const batch = await rawRpc(ready.honest[1], [
    { jsonrpc: "2.0", id: 1, method: "eth_chainId", params: [] },
    { jsonrpc: "2.0", id: "two", method: "eth_getBalance", params: [owner.address, "latest"] },
    { jsonrpc: "2.0", id: 3, method: "no_such_method", params: [] },
  ]);
  check("batch request", Array.isArray(batch) && batch.length === 3 && batch[0].id === 1 && batch[1].id === "two" &&
    BigInt(batch[1].result) === parseEther("100") && batch[2].error?.code === -32601, JSON.stringify(batch.map((r) => r.id)));

  // Deploy a 1-of-1 Safe through the canonical factory, from hardhat's default account #0.
  const deployer = await honest.getSigner(0);
  const safeIface = new ethers.Interface(safeAbi);
  const initializer = safeIface.encodeFunctionData("setup",
    [[owner.address], 1, ZeroAddress, "0x", HANDLER, ZeroAddress, 0, ZeroAddress]);
  const saltNonce = 42n;
  const factory = new Contract(FACTORY, factoryAbi, deployer);
  const proxyCode = await factory.proxyCreationCode();
  const predicted = getCreate2Address(FACTORY,
    keccak256(solidityPacked(["bytes32", "uint256"], [keccak256(initializer), saltNonce])),
    keccak256(solidityPacked(["bytes", "uint256"], [proxyCode, SINGLETON])));
  const receipt = await (await factory.createProxyWithNonce(SINGLETON, initializer, saltNonce)).wait();
  const created = receipt.logs.map((l) => factory.interface.parseLog(l)).find((e) => e?.name === "ProxyCreation");
  check("Safe deployed at the CREATE2 prediction", receipt.status === 1 && eq(created?.args.proxy, predicted), predicted);

  const safeHonest = new Contract(predicted, safeAbi, honest);
  const safeLiar = new Contract(predicted, safeAbi, liar);
  const show = async (s) => ({ owners: [...(await s.getOwners())], threshold: await s.getThreshold(), nonce: await s.nonce() });
  let h = await show(safeHonest), l = await show(safeLiar);
  console.log(`honest: ${JSON.stringify(h, (_, v) => (typeof v === "bigint" ? `${v}` : v))}`);
  console.log(`liar:   ${JSON.stringify(l, (_, v) => (typeof v === "bigint" ? `${v}` : v))}`);
  check("honest owners/threshold/nonce", h.owners.length === 1 && eq(h.owners[0], owner.address) && h.threshold === 1n && h.nonce === 0n);
  check("liar owners/threshold/nonce", l.owners.length === 1 && eq(l.owners[0], DEAD) && l.threshold === 2n && l.nonce === 1n);
  check("liar honest elsewhere", (await liar.getBalance(owner.address)) === eth && eq(await safeLiar.VERSION(), "1.4.1"));

  // Execute a Safe transaction signed by the owner: 1 USDC from the Safe to a recipient.
  const ownerSigner = owner.connect(honest);
  const usdc = new Contract(ready.tokens.USDC, erc20Abi, ownerSigner);
  await (await usdc.transfer(predicted, 5_000_000n)).wait();
  const recipient = Wallet.createRandom().address;
  const tx = { to: ready.tokens.USDC, value: 0, data: usdc.interface.encodeFunctionData("transfer", [recipient, 1_000_000n]),
    operation: 0, safeTxGas: 0, baseGas: 0, gasPrice: 0, gasToken: ZeroAddress, refundReceiver: ZeroAddress, nonce: 0 };
  const onChainHash = await safeHonest.getTransactionHash(...Object.values(tx));
  const typedHash = TypedDataEncoder.hash({ chainId: ready.chainId, verifyingContract: predicted }, {
    SafeTx: [{ name: "to", type: "address" }, { name: "value", type: "uint256" }, { name: "data", type: "bytes" },
      { name: "operation", type: "uint8" }, { name: "safeTxGas", type: "uint256" }, { name: "baseGas", type: "uint256" },
      { name: "gasPrice", type: "uint256" }, { name: "gasToken", type: "address" }, { name: "refundReceiver", type: "address" },
      { name: "nonce", type: "uint256" }],
  }, tx);
  check("SafeTx hash: contract == EIP-712", onChainHash === typedHash, typedHash);
  const signature = owner.signingKey.sign(onChainHash).serialized; // r‖s‖v, v 27/28
  const { nonce: _n, ...execArgs } = tx;
  const execReceipt = await (await safeHonest.connect(ownerSigner).execTransaction(...Object.values(execArgs), signature)).wait();
  const succeeded = execReceipt.logs.some((lg) => safeHonest.interface.parseLog(lg)?.name === "ExecutionSuccess");
  check("execTransaction", execReceipt.status === 1 && succeeded && (await usdc.balanceOf(recipient)) === 1_000_000n);
  h = await show(safeHonest); l = await show(safeLiar);
  check("nonce after exec: honest 1, liar 2", h.nonce === 1n && l.nonce === 2n);

  // Error shapes, as a real node answers them.
  const revert = await rawRpc(ready.honest[2], { jsonrpc: "2.0", id: 9, method: "eth_call", params: [
    { from: recipient, to: ready.tokens.USDC, data: usdc.interface.encodeFunctionData("transfer", [owner.address, 2_000_000n]) }, "latest"] });
  check("reverted eth_call → execution reverted + data", revert.id === 9 && revert.error?.code === 3 &&
    revert.error.message.includes("execution reverted") && revert.error.data?.startsWith("0x08c379a0"), revert.error?.message);
  const broke = Wallet.createRandom();
  const raw = await broke.signTransaction({ to: owner.address, value: 1n, nonce: 0, gasLimit: 21000n, chainId: ready.chainId,
    maxFeePerGas: 10n ** 10n, maxPriorityFeePerGas: 10n ** 9n, type: 2 });
  const poor = await rawRpc(ready.honest[0], { jsonrpc: "2.0", id: 10, method: "eth_sendRawTransaction", params: [raw] });
  check("unfunded raw tx → insufficient funds", poor.error?.message.includes("insufficient funds"), poor.error?.message);

  await checkStops(check, node, "stdin EOF");

  // Chain 1: mainnet token table; stop by SIGTERM.
  const node1 = startNode(["--chain-id", "1"]);
  const r1 = await node1.ready;
  console.log(`chain 1 ready line after ${r1.ms} ms: ${JSON.stringify(r1.ready)}`);
  const usdc1 = new Contract(r1.ready.tokens.USDC, erc20Abi, providerAt(r1.ready.honest[0], 1));
  check("chain 1 USDC", eq(r1.ready.tokens.USDC, "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48") && (await usdc1.name()) === "USD Coin");
  await checkStops(check, node1, "SIGTERM");

  await sandbox();
}

// ---------------------------------------------------------------- sandbox methods and --state

const freePort = () => new Promise((resolve, reject) => {
  const srv = net.createServer().once("error", reject).listen(0, "127.0.0.1", () => {
    const { port } = srv.address();
    srv.close(() => resolve(port));
  });
});

// Signed by `signers` (sorted by address, as the Safe requires) and sent by the first of them.
async function execSafeTx(safe, signers, tx) {
  const hash = await safe.getTransactionHash(tx.to, tx.value, tx.data, 0, 0, 0, 0, ZeroAddress, ZeroAddress, tx.nonce);
  const sorted = [...signers].sort((x, y) => (BigInt(x.address) < BigInt(y.address) ? -1 : 1));
  const signatures = "0x" + sorted.map((w) => w.signingKey.sign(hash).serialized.slice(2)).join("");
  const sent = await safe.connect(signers[0]).execTransaction(tx.to, tx.value, tx.data, 0, 0, 0, 0, ZeroAddress, ZeroAddress, signatures);
  return (await sent.wait()).hash;
}

async function sandbox() {
  const dir = path.join(pki.dir, "state");
  const journal = path.join(dir, "chain.jsonl");
  const wanted = await freePort();
  let node = startNode(["--state", dir, "--ports", `${wanted},0,0,0`]);
  let { ready } = await node.ready;
  check("--state on an empty directory: fresh, 0700, saved; --ports honoured", ready.state === "fresh" && ready.honest[0] === wanted &&
    (fs.statSync(dir).mode & 0o777) === 0o700 && fs.existsSync(journal), JSON.stringify(ready));
  const ports = [...ready.honest, ready.liar];
  let honest = providerAt(ready.honest[0], ready.chainId);
  const call = async (method, ...params) => {
    const r = await rawRpc(ready.honest[0], { jsonrpc: "2.0", id: 1, method, params });
    if (r.error) throw new Error(`${method}: ${r.error.message}`);
    return r.result;
  };
  const erc20 = (sym) => new Contract(ready.tokens[sym], erc20Abi, honest);
  const balances = async (a) => [await honest.getBalance(a), await erc20("USDC").balanceOf(a), await erc20("USDT").balanceOf(a)].join();

  // pv_fund adds to what the address holds.
  const [a, b, c] = [0, 1, 2].map(() => Wallet.createRandom());
  await call("pv_fund", a.address);
  const funded = await call("pv_fund", a.address, { eth: "2.5", tokens: 0.25 });
  check("pv_fund: 100 ETH + 1,000,000 of each token by default, given amounts added", funded.balance === "102500000000000000000" &&
    (await balances(a.address)) === "102500000000000000000,1000000250000,1000000250000" && funded.tokens.USDC === "1000000250000");

  for (const w of [b, c]) await call("pv_fund", w.address, { eth: "1", tokens: "0" }); // gas money only

  // pv_createSafe: what the app's createVault leaves on chain, funded.
  const owners = [a, b, c].map((w) => w.address);
  const made = await call("pv_createSafe", { owners, threshold: 2, eth: "7", tokens: "1234.5" });
  const safe = new Contract(made.address, safeAbi, honest);
  const deployed = await honest.getTransactionReceipt(made.transactionHash);
  const factory = new ethers.Interface(factoryAbi);
  const created = deployed.logs.filter((l) => eq(l.address, FACTORY)).map((l) => factory.parseLog(l)).find((e) => e?.name === "ProxyCreation");
  const slot = async (key) => ethers.getAddress(ethers.dataSlice(await honest.getStorage(made.address, key), 12));
  check("pv_createSafe: a 2-of-3 Safe made by the canonical factory from the L2 singleton", deployed.status === 1 &&
    eq(deployed.to, FACTORY) && eq(created?.args.proxy, made.address) && eq(created?.args.singleton, SINGLETON) &&
    eq(await slot(0), SINGLETON) && eq(await slot(ethers.id("fallback_manager.handler.address")), HANDLER) &&
    (await safe.VERSION()) === "1.4.1", made.address);
  check("…owners, threshold and nonce read back", JSON.stringify([...(await safe.getOwners())]) === JSON.stringify(owners) &&
    (await safe.getThreshold()) === 2n && (await safe.nonce()) === 0n);
  check("…funded with 7 ETH and 1234.5 of each token", (await balances(made.address)) === "7000000000000000000,1234500000,1234500000");
  for (const [what, params] of [
    ["no owners", [{ owners: [], threshold: 1 }]],
    ["an owner twice", [{ owners: [a.address, a.address.toLowerCase()], threshold: 1 }]],
    ["a bad address", [{ owners: ["0x1234"], threshold: 1 }]],
    ["the sentinel owner", [{ owners: ["0x0000000000000000000000000000000000000001"], threshold: 1 }]],
    ["threshold 0", [{ owners, threshold: 0 }]],
    ["threshold above the owners", [{ owners, threshold: 4 }]],
    ["too many decimals", [{ owners, threshold: 1, tokens: "0.0000001" }]],
    ["a negative amount", [{ owners, threshold: 1, eth: -1 }]],
    ["an unknown option", [{ owners, threshold: 1, usdc: 5 }]],
    ["no object", [owners]],
  ]) {
    const r = await rawRpc(ready.honest[0], { jsonrpc: "2.0", id: 1, method: "pv_createSafe", params });
    check(`pv_createSafe refuses ${what}`, r.error?.code === -32602, r.error?.message);
  }

  // An executed Safe transaction and a transaction that reverts on chain, then a kill.
  const recipient = Wallet.createRandom().address;
  const usdcData = (to, amount) => erc20("USDC").interface.encodeFunctionData("transfer", [to, amount]);
  const executed = await execSafeTx(safe, [a, b].map((w) => w.connect(honest)),
    { to: ready.tokens.USDC, value: 0, data: usdcData(recipient, 1_000_000n), nonce: 0 });
  const reverting = await erc20("USDC").connect(b.connect(honest)).transfer(recipient, 1n, { gasLimit: 100_000 }); // b holds no USDC
  const revertedReceipt = await honest.waitForTransaction(reverting.hash);
  const last = await honest.getBlock("latest");
  check("a reverted transaction is mined with status 0", revertedReceipt.status === 0);

  node.child.kill("SIGKILL");
  await node.exited;
  node = startNode(["--state", dir, "--ports", ports.join(",")]);
  let restarted = await node.ready;
  ready = restarted.ready;
  console.log(`restarted on the saved state after ${restarted.ms} ms`);
  honest = providerAt(ready.honest[0], ready.chainId);
  const safeNow = new Contract(made.address, safeAbi, honest);
  check("restart after SIGKILL: restored on the same ports", ready.state === "restored" &&
    JSON.stringify([...ready.honest, ready.liar]) === JSON.stringify(ports), JSON.stringify(ready));
  check("…the same chain: last block, Safe, nonce, balances", (await honest.getBlock("latest")).hash === last.hash &&
    JSON.stringify([...(await safeNow.getOwners())]) === JSON.stringify(owners) && (await safeNow.getThreshold()) === 2n &&
    (await safeNow.nonce()) === 1n && (await balances(made.address)) === "7000000000000000000,1233500000,1234500000" &&
    (await erc20("USDC").balanceOf(recipient)) === 1_000_000n);
  check("…receipts kept, status 1 and 0", (await honest.getTransactionReceipt(executed)).status === 1 &&
    (await honest.getTransactionReceipt(reverting.hash)).status === 0 && (await honest.getTransactionReceipt(made.transactionHash)).status === 1);

  // The chain goes on: the next Safe nonce, new blocks, time not going back.
  const executed2 = await execSafeTx(safeNow, [c, a].map((w) => w.connect(honest)),
    { to: recipient, value: 10n ** 18n, data: "0x", nonce: 1 });
  const next = await honest.getBlock("latest");
  check("…new transactions work and blocks go on", (await safeNow.nonce()) === 2n && (await honest.getBalance(recipient)) === 10n ** 18n &&
    next.number > last.number && next.timestamp > last.timestamp, `block ${last.number} → ${next.number}`);

  // Another node on the same directory would interleave its journal with this one's.
  const second = spawnSync(process.execPath, [path.join(HERE, "evm-node.mjs"), "--cert", pki.cert, "--key", pki.key, "--state", dir],
    { stdio: ["ignore", "pipe", "pipe"], encoding: "utf8", timeout: 30000 });
  check("a second node on a directory in use refuses", second.status === 1 && second.stderr.includes(`${dir} is in use by another node`),
    second.stderr.trim());
  await checkStops(check, node, "SIGTERM");

  // A write cut short by a kill leaves a torn last line: dropped, the rest restored.
  fs.appendFileSync(journal, '[{"m":"eth_sendRawTransaction","p":["0x02f8');
  node = startNode(["--state", dir]);
  restarted = await node.ready;
  honest = providerAt(restarted.ready.honest[0], restarted.ready.chainId);
  check("restart after SIGTERM and a torn last line: the changes since are there", restarted.ready.state === "restored" &&
    (await new Contract(made.address, safeAbi, honest).nonce()) === 2n && (await honest.getTransactionReceipt(executed2)).status === 1 &&
    fs.readFileSync(journal, "utf8").endsWith("]\n"));
  await checkStops(check, node, "stdin EOF");

  // A state that cannot be loaded stops the start, naming the file, and is left as it was.
  const good = fs.readFileSync(journal, "utf8");
  const lines = good.split("\n");
  const lastStep = JSON.parse(lines.at(-2));
  lastStep.find((r) => r.b).b.h = ethers.ZeroHash;
  for (const [what, text, args] of [
    ["garbage", "\u0000\u0001garbage\n", []],
    ["a damaged line amid the journal", [...lines.slice(0, 3), "{oops", ...lines.slice(4)].join("\n"), []],
    ["a journal cut inside its setup", lines[0] + "\n" + lines[1].slice(0, 1000), []],
    ["a step that replays differently", [...lines.slice(0, -2), JSON.stringify(lastStep), ""].join("\n"), []],
    ["another chain's state", good, ["--chain-id", "1"]],
  ]) {
    fs.writeFileSync(journal, text);
    const r = spawnSync(process.execPath, [path.join(HERE, "evm-node.mjs"), "--cert", pki.cert, "--key", pki.key, "--state", dir, ...args],
      { stdio: ["ignore", "pipe", "pipe"], encoding: "utf8", timeout: 30000 });
    const said = r.stderr.trim().split("\n").pop();
    check(`refused at startup: ${what}`, r.status === 1 && r.stdout === "" &&
      said.startsWith(`evm-node: startup failed: cannot load the saved chain state ${journal}`) && fs.readFileSync(journal, "utf8") === text, said);
  }
}

finish(main(), () => { agent.destroy(); pki.remove(); });
