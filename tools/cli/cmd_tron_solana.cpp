// TRON and Solana codec subcommands: what a developer needs to check a transaction or an
// address by hand against a node or an explorer.

#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/codec/hex.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "base/error.hpp"
#include "tools/cli/cli.hpp"

namespace {

using namespace pv::codec;
using pv::cli::Args;

// Three subcommands print values to compare with a node or an explorer: the encoded bytes and ID
// of a TRON transaction, both forms of a TRON address, and the addresses a Squads multisig derives
// from its create key. Each parses its input into a codec type first and prints from that, and
// malformed input is thrown as an error.
std::uint64_t parseIndex(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12a" stops early, "-1" does not parse as unsigned, and
  // 18446744073709551616 is out of range by one.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw pv::Error("--index must be a decimal number from 0 to 18446744073709551615");
  return value;
}

// Either the whole transaction (its raw_data and visible flag are used) or raw_data alone.
const pv::cli::CliCommand tronEncode{
    "tron-encode", "[--visible] < raw_data.json   (prints raw_data_hex, then the txID)",
    [](const Args& args) {
      nlohmann::json input;
      try {
        input = nlohmann::json::parse(pv::cli::readStdin());
      } catch (const nlohmann::json::exception& e) {
        throw pv::Error(std::string("input is not JSON: ") + e.what());
      }
      bool visible = pv::cli::flag(args, "--visible");
      // Points into input rather than copying it, so input must stay alive and unchanged until the
      // encoding is done.
      const nlohmann::json* rawData = &input;
      if (input.is_object() && input.contains("raw_data")) {
        rawData = &input["raw_data"];
        // The transaction's own visible member overrides the command-line flag, even to turn it
        // off, and a value that is not a boolean counts as false. It tells the encoder how
        // addresses are written in the JSON: base58 when true, hex when false.
        if (input.contains("visible"))
          visible = input["visible"].is_boolean() && input["visible"].get<bool>();
      }
      Bytes raw = encodeTronRawData(*rawData, visible);
      // The ID is computed from the very bytes printed above it, so the two lines belong together.
      std::cout << toHex(raw) << '\n' << toHex(tronTxId(raw)) << '\n';
      return 0;
    }};

const pv::cli::CliCommand tronAddress{
    "tron-address", "<T… or 41…>   (prints the base58check form, then the hex form)",
    [](const Args& args) {
      auto words = pv::cli::positional(args);
      if (words.size() != 1) throw pv::Error("usage: tron-address <address>");
      TronAddress address = parseTronAddress(words[0]);
      std::cout << tronAddressToBase58(address) << '\n' << tronAddressToHex(address) << '\n';
      return 0;
    }};

const pv::cli::CliCommand squadsPdas{
    "squads-pdas",
    "--create-key <base58> [--index N]   (prints multisig, vault 0, then transaction and "
    "proposal N)",
    [](const Args& args) {
      auto createKey = SolanaPubkey::fromBase58(pv::cli::option(args, "--create-key"));
      std::optional<std::uint64_t> index;
      // Presence is tested apart from the value, so that --index 0 still prints its two addresses
      // and is not mistaken for no index.
      if (pv::cli::flag(args, "--index")) index = parseIndex(pv::cli::option(args, "--index"));
      // The vault, transaction and proposal addresses are all derived from this address, not from
      // the create key itself.
      auto multisig = squadsMultisigPda(createKey).address;
      std::cout << multisig.toBase58() << '\n'
                << squadsVaultPda(multisig, 0).address.toBase58() << '\n';
      if (index) {
        std::cout << squadsTransactionPda(multisig, *index).address.toBase58() << '\n'
                  << squadsProposalPda(multisig, *index).address.toBase58() << '\n';
      }
      return 0;
    }};

}  // namespace
