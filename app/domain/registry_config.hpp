#pragma once
// Built-in values of this build: every network's default endpoints (public HTTPS services of
// the named providers) and explorer, and the price service. Users replace endpoints in the
// settings; nothing else here changes at run time.

#include <string_view>

namespace pv::domain::config {

struct DefaultEndpoint {
  std::string_view networkKey;
  std::string_view label;
  std::string_view url;
};

// In each network's order: the first is its primary endpoint.
inline constexpr DefaultEndpoint kDefaultEndpoints[] = {
    {"evm:1", "PublicNode", "https://ethereum-rpc.publicnode.com"},
    {"evm:1", "dRPC", "https://eth.drpc.org"},
    {"evm:56", "PublicNode", "https://bsc-rpc.publicnode.com"},
    {"evm:56", "BNB Chain", "https://bsc-dataseed.bnbchain.org"},
    {"evm:137", "PublicNode", "https://polygon-bor-rpc.publicnode.com"},
    {"evm:137", "dRPC", "https://polygon.drpc.org"},
    {"evm:42161", "PublicNode", "https://arbitrum-one-rpc.publicnode.com"},
    {"evm:42161", "Arbitrum", "https://arb1.arbitrum.io/rpc"},
    {"evm:11155111", "PublicNode", "https://ethereum-sepolia-rpc.publicnode.com"},
    {"evm:11155111", "Tenderly", "https://sepolia.gateway.tenderly.co"},
    {"tron:mainnet", "PublicNode", "https://tron-rpc.publicnode.com"},
    {"tron:mainnet", "TronGrid", "https://api.trongrid.io"},
    {"tron:nile", "TronGrid Nile", "https://nile.trongrid.io"},
    {"tron:nile", "NileEx", "https://api.nileex.io"},
    {"solana:mainnet-beta", "PublicNode", "https://solana-rpc.publicnode.com"},
    {"solana:mainnet-beta", "Solana Labs", "https://api.mainnet-beta.solana.com"},
    {"solana:devnet", "Solana Labs", "https://api.devnet.solana.com"},
};

struct Explorer {
  std::string_view networkKey;
  std::string_view base;
};

inline constexpr Explorer kExplorers[] = {
    {"evm:1", "https://etherscan.io"},
    {"evm:56", "https://bscscan.com"},
    {"evm:137", "https://polygonscan.com"},
    {"evm:42161", "https://arbiscan.io"},
    {"evm:11155111", "https://sepolia.etherscan.io"},
    {"tron:mainnet", "https://tronscan.org"},
    {"tron:nile", "https://nile.tronscan.org"},
    {"solana:mainnet-beta", "https://explorer.solana.com"},
    {"solana:devnet", "https://explorer.solana.com"},
};

// CoinGecko's public API; /simple/price and /simple/token_price/<platform> sit below it.
inline constexpr std::string_view kPriceServiceBaseUrl = "https://api.coingecko.com/api/v3";

}  // namespace pv::domain::config
