// EVM codec subcommands: hashes, addresses, SafeTx hashes and EIP-1559 payloads computed by the
// same code the application uses, for checking by hand against a node or another wallet.

#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/evm/eip712.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/keccak.hpp"
#include "app/codec/evm/safe_tx.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/sha256.hpp"
#include "base/error.hpp"
#include "tools/cli/cli.hpp"

namespace {

using namespace pv::codec;
using nlohmann::json;
using pv::cli::Args;

// These subcommands decode hex arguments or JSON from stdin, hand the values to the codec
// functions and print one line of hex or an address. The helpers in front check the shape of the
// input and name the offending argument or member in a pv::Error. Output comes last in each
// command, after the decoding and hashing, so input that throws prints no partial result.
std::string onePositional(const Args& args, const char* what) {
  auto words = pv::cli::positional(args);
  if (words.size() != 1) throw pv::Error(std::string("expected one argument: ") + what);
  return words[0];
}

// Turns the JSON library's exception into pv::Error, so callers have one error type to deal with.
// Empty stdin is a parse error too.
json readJsonStdin() {
  try {
    return json::parse(pv::cli::readStdin());
  } catch (const json::exception& e) {
    throw pv::Error(std::string("input is not JSON: ") + e.what());
  }
}

// Copies without checking the length, so the caller must pass exactly as many bytes as the hash
// holds. Both callers get theirs from fromHexSized with 32.
Hash256 toHash(ByteView bytes) {
  Hash256 out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Reads an integer given as a JSON number or as text. The JSON parser turns a bare number above 64
// bits, such as 18446744073709551616, into a floating-point value, which is refused here, so
// larger values must be written as text. Negative numbers, fractions, booleans and null reach the
// last throw as well.
U256 quantity(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) throw pv::Error(std::string("missing \"") + name + "\"");
  try {
    if (it->is_number_unsigned()) return U256(it->get<std::uint64_t>());
    // A parse or range error knows nothing of the member it came from, so the handler below puts
    // the name in front.
    if (it->is_string()) return toU256(parseIntegerLiteral(it->get_ref<const std::string&>()));
  } catch (const pv::Error& e) {
    throw pv::Error(std::string("\"") + name + "\": " + e.what());
  }
  throw pv::Error(std::string("\"") + name + "\" must be a non-negative integer or decimal text");
}

// A missing member and one of another type give the same error, so optional members must be tested
// for before the call.
std::string textMember(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    throw pv::Error(std::string("\"") + name + "\" must be text");
  return it->get<std::string>();
}

const pv::cli::CliCommand keccakCommand{
    "keccak256", "<hex>   (Keccak-256 of the bytes, 0x-hex)", [](const Args& args) {
      std::cout << toHex(keccak256(fromHex(onePositional(args, "<hex>"))), true) << "\n";
      return 0;
    }};

const pv::cli::CliCommand sha256Command{
    "sha256", "<hex>   (SHA-256 of the bytes, 0x-hex)", [](const Args& args) {
      std::cout << toHex(sha256(fromHex(onePositional(args, "<hex>"))), true) << "\n";
      return 0;
    }};

const pv::cli::CliCommand eip712Command{
    "eip712-hash", "< typed-data.json   (EIP-712 digest, 0x-hex)", [](const Args&) {
      std::cout << toHex(eip712Hash(readJsonStdin()), true) << "\n";
      return 0;
    }};

const pv::cli::CliCommand safeTxCommand{
    "safe-tx-hash",
    "--chain-id N --safe ADDR --to ADDR --value DEC --data HEX --nonce DEC   (a plain call, no "
    "gas refund)",
    [](const Args& args) {
      using pv::cli::option;
      // Only to, value, data and nonce are set; the other fields keep their defaults, which is why
      // the command covers just a plain call without a gas refund.
      SafeTx tx;
      tx.to = parseAddress(option(args, "--to"));
      tx.value = parseU256(option(args, "--value"));
      tx.data = fromHex(option(args, "--data"));
      tx.nonce = parseU256(option(args, "--nonce"));
      U256 chainId = parseU256(option(args, "--chain-id"));
      Address safe = parseAddress(option(args, "--safe"));
      // The chain and the Safe's address are not fields of the transaction but go into the hash
      // beside it, so the same call gives a different hash on another chain or Safe.
      std::cout << toHex(safeTxHash(chainId, safe, tx), true) << "\n";
      return 0;
    }};

const pv::cli::CliCommand eip1559Command{
    "eip1559-unsigned",
    "< {chainId, nonce, maxPriorityFeePerGas, maxFeePerGas, gas, to, value, data}   (signing "
    "payload, 0x-hex)",
    [](const Args&) {
      json in = readJsonStdin();
      if (!in.is_object()) throw pv::Error("input must be a JSON object");
      static const std::set<std::string> known = {"chainId",      "nonce", "maxPriorityFeePerGas",
                                                  "maxFeePerGas", "gas",   "to",
                                                  "value",        "data",  "accessList"};
      // Unknown members are refused because a misspelt optional one, say "acessList", would
      // otherwise be dropped silently and the payload would describe a different transaction.
      for (const auto& [key, value] : in.items())
        if (!known.count(key)) throw pv::Error("unknown member \"" + key + "\"");
      Eip1559Tx tx;
      tx.chainId = quantity(in, "chainId");
      tx.nonce = quantity(in, "nonce");
      tx.maxPriorityFeePerGas = quantity(in, "maxPriorityFeePerGas");
      tx.maxFeePerGas = quantity(in, "maxFeePerGas");
      tx.gas = quantity(in, "gas");
      // An absent or null "to" leaves the field as constructed; a transaction without a
      // destination is a contract creation.
      if (in.contains("to") && !in["to"].is_null()) tx.to = parseAddress(textMember(in, "to"));
      tx.value = quantity(in, "value");
      // Data may be left out and then means no bytes, but a null is refused by textMember.
      tx.data = in.contains("data") ? fromHex(textMember(in, "data")) : Bytes{};
      if (in.contains("accessList")) {
        if (!in["accessList"].is_array()) throw pv::Error("\"accessList\" must be a list");
        for (const auto& entry : in["accessList"]) {
          // The storageKeys test has to come before the loop below: indexing a const JSON object
          // with a key it lacks is undefined. A missing address is caught by textMember.
          if (!entry.is_object() || !entry.contains("storageKeys") ||
              !entry["storageKeys"].is_array())
            throw pv::Error("access list entries need \"address\" and \"storageKeys\"");
          AccessListEntry e;
          e.address = parseAddress(textMember(entry, "address"));
          for (const auto& key : entry["storageKeys"]) {
            if (!key.is_string()) throw pv::Error("storage keys must be hex text");
            // The size is fixed here because toHash does not check it: a key is 32 bytes, written
            // as 64 hex digits.
            e.storageKeys.push_back(toHash(fromHexSized(key.get<std::string>(), 32)));
          }
          // Entries and their keys keep the order of the input, since the serialized list, and so
          // the payload, depends on it.
          tx.accessList.push_back(std::move(e));
        }
      }
      std::cout << toHex(serializeUnsigned(tx), true) << "\n";
      return 0;
    }};

const pv::cli::CliCommand recoverCommand{
    "recover", "<digest-hex> <signature-hex>   (checksummed signer address)", [](const Args& args) {
      auto words = pv::cli::positional(args);
      if (words.size() != 2) throw pv::Error("expected <digest-hex> <signature-hex>");
      Hash256 digest = toHash(fromHexSized(words[0], 32));
      // Recovery yields an address without knowing who should have signed, so the result means
      // something only when compared with the expected signer.
      std::cout << toChecksumAddress(recoverAddress(digest, fromHex(words[1]))) << "\n";
      return 0;
    }};

const pv::cli::CliCommand checksumCommand{
    "checksum-address", "<address>   (EIP-55 form; mixed case must already be correct)",
    [](const Args& args) {
      AddressCheck check = validateEvmAddress(onePositional(args, "<address>"));
      // The validator reports a bad address as a result; it is thrown here so that it ends like
      // the other input errors.
      if (!check.ok) throw pv::Error(check.reason);
      std::cout << check.normal << "\n";
      return 0;
    }};

}  // namespace
