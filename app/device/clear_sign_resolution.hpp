#pragma once
// Which clear-signing descriptors the Ethereum app needs to show a transaction instead of
// blind-signing it, looked up in Ledger's public metadata: an external plugin for the called
// contract and method, and ERC-20 descriptors for the tokens the call touches.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/device/metadata_source.hpp"

namespace pv::device {

struct ExternalPluginDescriptor {
  codec::Bytes payload;
  codec::Bytes signature;
  friend bool operator==(const ExternalPluginDescriptor&,
                         const ExternalPluginDescriptor&) = default;
};

struct ClearSignResolution {
  std::vector<codec::Bytes> plugins;  // INS 0x16 payloads (none are looked up today)
  std::vector<ExternalPluginDescriptor> externalPlugins;  // INS 0x12
  std::vector<codec::Bytes> erc20Tokens;                  // INS 0x0A records
  bool empty() const { return plugins.empty() && externalPlugins.empty() && erc20Tokens.empty(); }
};

// One record of a chain's ERC-20 descriptor list: ticker length, ticker, contract (20 bytes),
// decimals and chain id (4 bytes each, big-endian), Ledger's signature. `data` is the whole
// record, sent as it is.
struct Erc20Descriptor {
  std::string ticker;
  codec::Address contract{};
  std::uint32_t decimals = 0;
  std::uint32_t chainId = 0;
  codec::Bytes data;
};

// The list as Ledger publishes it: a JSON text holding base64 of length-prefixed records.
// Throws pv::Error when it is not of that shape.
std::vector<Erc20Descriptor> parseErc20Descriptors(std::string_view document);

// The token address a dotted path ("0.token", "path.-1") names in the call's decoded arguments,
// read with the method's ABI (a JSON ABI list or one function entry); none when the path leads
// to no address.
std::optional<codec::Address> erc20OfInterest(const nlohmann::json& abi, codec::ByteView calldata,
                                              std::string_view path);

// Throws when the payload is not an unsigned EIP-1559 transaction, or when a list names
// descriptors for this call that cannot be built (a record that is not hex, call data its ABI
// cannot decode). A list that cannot be downloaded or read counts as not found, and a
// transaction without a destination resolves to nothing: neither throws.
asio::awaitable<ClearSignResolution> resolveClearSigning(codec::Bytes unsignedTx,
                                                         MetadataSource& source,
                                                         MetadataConfig config);

}  // namespace pv::device
