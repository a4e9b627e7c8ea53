// Ledger simulator subcommands: the address the simulated device gives for a recovery phrase,
// to compare with another wallet before using a phrase in tests or the sandbox.

#include <iostream>

#include "base/error.hpp"
#include "tools/cli/cli.hpp"
#include "tools/ledger-sim/hd_keys.hpp"
#include "tools/ledger-sim/sim_keys.hpp"

namespace {

using pv::cli::Args;

// The Solana app takes hardened indexes only; the application hardens every part it sends.
pv::sim::Path hardenedPath(const std::string& text) {
  auto path = pv::sim::parsePath(text);
  for (auto& i : path) i |= pv::sim::kHardened;
  return path;
}

const pv::cli::CliCommand simAddressCommand{
    "sim-address",
    "--mnemonic \"<words>\" --app eth|tron|solana [--path P]   (the simulated Ledger's address; "
    "default paths 44'/60'/0'/0/0, 44'/195'/0'/0/0, 44'/501'/0')",
    [](const Args& args) {
      const std::string app = pv::cli::option(args, "--app");
      const pv::sim::SimKeys keys(pv::sim::mnemonicToSeed(pv::cli::option(args, "--mnemonic")));
      if (app == "eth") {
        std::cout << keys.ethAddress(
                         pv::sim::parsePath(pv::cli::optionOr(args, "--path", "44'/60'/0'/0/0")))
                  << "\n";
      } else if (app == "tron") {
        std::cout << keys.tronAddress(
                         pv::sim::parsePath(pv::cli::optionOr(args, "--path", "44'/195'/0'/0/0")))
                  << "\n";
      } else if (app == "solana") {
        std::cout << keys.solanaAddress(
                         hardenedPath(pv::cli::optionOr(args, "--path", "44'/501'/0'")))
                  << "\n";
      } else {
        throw pv::Error("--app must be eth, tron or solana");
      }
      return 0;
    }};

}  // namespace
