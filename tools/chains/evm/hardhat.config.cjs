// Config for the in-process hardhat network used by evm-node.mjs.
// The chain id has no CLI flag in hardhat, so evm-node.mjs passes it through the environment, and with
// it the genesis time of a saved state (the genesis block hash depends on it).
module.exports = {
  networks: {
    hardhat: {
      chainId: Number(process.env.PV_EVM_CHAIN_ID || 11155111),
      hardfork: "cancun",
      mining: { auto: true },
      // A reverted transaction is mined and answers its hash, as on a real node;
      // reverted eth_call / eth_estimateGas still answer an error.
      throwOnTransactionFailures: false,
      throwOnCallFailures: true,
      loggingEnabled: false,
      ...(process.env.PV_EVM_INITIAL_DATE ? { initialDate: process.env.PV_EVM_INITIAL_DATE } : {}),
    },
  },
};
