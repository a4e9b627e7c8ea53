/*
 * Turns an unsigned EIP-1559 payload into the descriptors that let the device display the call.
 * resolveClearSigning matches the destination and the four-byte selector against the external
 * plugin list, and collects token addresses from that entry's paths and from the standard ERC-20
 * calls. The chain's descriptor list is fetched only when there is at least one token to look up.
 * Failed downloads become absent data, while errors in building a matched plugin entry propagate
 * to the caller.
 */
#include "app/device/clear_sign_resolution.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/codec/base64.hpp"
#include "app/codec/evm/abi.hpp"
#include "app/codec/evm/eip1559.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

using nlohmann::json;

// The list's own wording for a blob that is no base64.
codec::Bytes base64Decode(std::string_view text) {
  // Prefixes the decoder's message so that it names the list. The result is still an Error, which
  // is the type resolveClearSigning catches around the parse.
  try {
    return codec::base64Decode(text);
  } catch (const Error& e) {
    throw Error(std::string("ERC-20 descriptor list: ") + e.what());
  }
}

// Does no bounds check: the caller must ensure that at + 4 does not pass the end. Bytes 00 00 00
// 89 give 137. Each byte is widened before its shift, so a high top byte never lands in a signed
// int.
std::uint32_t readU32(codec::ByteView b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}

// "name(type,…)" of a JSON ABI parameter list, tuples written out as "(…)".
std::string canonicalType(const json& param) {
  // A tuple is spelled by its members, with the array suffix kept: "tuple[2]" with components
  // address and uint256 becomes "(address,uint256)[2]", because substr(5) removes just the word
  // "tuple". Nested tuples recurse through the same path.
  std::string type = param.value("type", "");
  if (!type.starts_with("tuple")) return type;
  std::string inner;
  for (const auto& c : param.value("components", json::array()))
    inner += (inner.empty() ? "" : ",") + canonicalType(c);
  return "(" + inner + ")" + type.substr(5);
}

// Parameter names are left out, since a selector is hashed from the types alone. An entry named
// transfer with inputs address and uint256 gives "transfer(address,uint256)".
std::string signatureOf(const json& fn) {
  std::string sig = fn.value("name", "") + "(";
  bool first = true;
  for (const auto& input : fn.value("inputs", json::array())) {
    sig += (first ? "" : ",") + canonicalType(input);
    first = false;
  }
  return sig + ")";
}

// The pieces are views into path, so its text must outlive them. "path.-1" gives "path" and "-1";
// an empty path gives one empty piece, not an empty vector.
std::vector<std::string_view> splitDots(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Resolves one path segment to a position below size: "-1" is the last element, digits are an
// index, and other text is looked up among the member names. With four elements, "-1" gives 3 and
// "4" gives nothing.
std::optional<std::size_t> indexOf(std::string_view segment, std::size_t size, const json& names) {
  if (segment == "-1") return size ? std::optional<std::size_t>(size - 1) : std::nullopt;
  if (!segment.empty() &&
      std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Nine digits fit even a 32-bit unsigned long, so stoul cannot throw out of range.
    if (segment.size() > 9) return std::nullopt;
    std::size_t i = std::stoul(std::string(segment));
    return i < size ? std::optional<std::size_t>(i) : std::nullopt;
  }
  // For array elements the caller passes a null names value, so this loop does not run and a
  // textual segment finds nothing.
  for (std::size_t i = 0; names.is_array() && i < names.size() && i < size; ++i)
    if (names[i].is_object() && names[i].value("name", "") == segment) return i;
  return std::nullopt;
}

// Follows the path through the decoded arguments, reading member names from the ABI entry:
// `desc` describes the current value (a parameter with its type and tuple components).
std::optional<codec::Address> walk(const codec::AbiValue& root, const json& inputs,
                                   std::string_view path) {
  // The arguments are treated as one unnamed tuple, so the first segment picks an argument by the
  // same rules as deeper ones. From here value and desc must advance together, or names would be
  // read from the wrong level.
  const codec::AbiValue* value = &root;
  json desc = json::object();
  desc["type"] = "tuple";
  desc["components"] = inputs;
  for (auto segment : splitDots(path)) {
    if (!desc.is_object()) return std::nullopt;
    const std::string type = desc.value("type", "");
    const codec::AbiValue::List* list = nullptr;
    // A value that is not a list has no children, so a path that goes too deep ends as "no
    // address" instead of an exception.
    try {
      list = &value->asList();
    } catch (const Error&) {
      return std::nullopt;
    }
    // Arrays are tested before tuples because "tuple[]" is both. The last bracket pair is the
    // outermost dimension, so "address[2][]" steps to "address[2]"; desc keeps its components,
    // which a "tuple[]" needs once it has become "tuple".
    if (type.ends_with("]")) {
      auto i = indexOf(segment, list->size(), json());
      if (!i) return std::nullopt;
      value = &(*list)[*i];
      desc["type"] = type.substr(0, type.rfind('['));
    } else if (type == "tuple") {
      const json components = desc.value("components", json::array());
      auto i = indexOf(segment, list->size(), components);
      if (!i) return std::nullopt;
      value = &(*list)[*i];
      desc = *i < components.size() ? components[*i] : json();
    } else {
      return std::nullopt;
    }
  }
  try {
    return value->asAddress();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Computed once, on first use, and formatted with the same toHex arguments as the call's selector
// so the strings compare directly.
const std::array<std::string, 3>& erc20Selectors() {
  static const std::array<std::string, 3> selectors = {
      codec::toHex(codec::functionSelector("transfer(address,uint256)"), true),
      codec::toHex(codec::functionSelector("approve(address,uint256)"), true),
      codec::toHex(codec::functionSelector("transferFrom(address,address,uint256)"), true)};
  return selectors;
}

// Keeps first-seen order and compares whole values, so a token reached both through a plugin path
// and as the call's destination is listed once.
template <class T>
void addOnce(std::vector<T>& list, T item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

asio::awaitable<std::optional<std::string>> fetchQuietly(MetadataSource& source, std::string url) {
  try {
    co_return co_await source.fetch(std::move(url));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

// Records are variable in length, so the loop advances by each record's own prefix. One malformed
// record rejects the entire list, including the records already read.
std::vector<Erc20Descriptor> parseErc20Descriptors(std::string_view document) {
  json doc = json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_string())
    throw Error("ERC-20 descriptor list: not a JSON text of base64");
  codec::Bytes blob = base64Decode(doc.get<std::string>());
  std::vector<Erc20Descriptor> out;
  for (std::size_t i = 0; i < blob.size();) {
    // Checks compare against the bytes remaining instead of adding to i, so a huge length cannot
    // wrap around. The loop condition keeps the subtraction from going below zero.
    if (blob.size() - i < 4) throw Error("ERC-20 descriptor list: truncated record length");
    const std::size_t length = readU32(blob, i);
    i += 4;
    if (length > blob.size() - i) throw Error("ERC-20 descriptor list: truncated record");
    codec::ByteView item(blob.data() + i, length);
    i += length;
    // For a four-letter ticker the minimum is 1 + 4 + 20 + 4 + 4 = 33 bytes: contract at 5,
    // decimals at 25, chain id at 29. Anything after that is kept in data without being
    // interpreted.
    if (item.empty() || 1u + item[0] + 20 + 4 + 4 > item.size())
      throw Error("ERC-20 descriptor list: record too short");
    Erc20Descriptor d;
    std::size_t j = 1;
    d.ticker.assign(item.begin() + j, item.begin() + j + item[0]);
    j += item[0];
    std::copy(item.begin() + j, item.begin() + j + 20, d.contract.begin());
    j += 20;
    d.decimals = readU32(item, j);
    d.chainId = readU32(item, j + 4);
    d.data.assign(item.begin(), item.end());
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<codec::Address> erc20OfInterest(const json& abi, codec::ByteView calldata,
                                              std::string_view path) {
  if (calldata.size() < 4) return std::nullopt;
  const std::string selector = codec::toHex(calldata.first(4), true);
  // A lone function entry is wrapped in an array so that both accepted ABI shapes go through one
  // loop.
  const json entries = abi.is_array() ? abi : json::array({abi});
  for (const auto& fn : entries) {
    if (!fn.is_object() || fn.value("type", "function") != "function") continue;
    codec::AbiFunction function = codec::parseFunction("function " + signatureOf(fn));
    if (codec::toHex(function.selector(), true) != selector) continue;
    auto args = codec::decodeFunctionCall(function, calldata);
    // The first entry with a matching selector decides the result, even when its path leads to no
    // address.
    return walk(codec::AbiValue::list(std::move(args)), fn.value("inputs", json::array()), path);
  }
  return std::nullopt;
}

asio::awaitable<ClearSignResolution> resolveClearSigning(codec::Bytes unsignedTx,
                                                         MetadataSource& source,
                                                         MetadataConfig config) {
  const codec::ParsedEip1559 parsed = codec::parseEip1559(unsignedTx);
  if (parsed.signature) throw Error("expected an unsigned transaction");
  ClearSignResolution resolution;
  const auto& tx = parsed.tx;
  // Contract creation and calls shorter than a selector have nothing to look up, so nothing is
  // fetched.
  if (!tx.to || tx.data.size() < 4) co_return resolution;
  const std::string contract = codec::toHex(*tx.to, true);
  const std::string selector = codec::toHex(codec::ByteView(tx.data).first(4), true);
  const std::string chainId = codec::toDecimal(tx.chainId);

  std::optional<std::vector<Erc20Descriptor>> erc20List;
  // Dereferences erc20List, so it may be called only after the emplace below. Chain ids are
  // compared as decimal text, which avoids narrowing the transaction's id to the record's 32 bits.
  auto erc20For = [&](const codec::Address& token) -> const Erc20Descriptor* {
    for (const auto& d : *erc20List)
      if (d.contract == token && std::to_string(d.chainId) == chainId) return &d;
    return nullptr;
  };
  std::vector<codec::Address> tokens;

  const std::string pluginsUrl = config.externalPluginsUrl();
  if (auto text = co_await fetchQuietly(source, pluginsUrl)) {
    json plugins = json::parse(*text, nullptr, false);
    // The contains checks come first because operator[] on a mutable json object would insert a
    // missing key.
    if (plugins.is_object() && plugins.contains(contract) && plugins[contract].is_object() &&
        plugins[contract].contains(selector) && plugins[contract][selector].is_object()) {
      const json& contractEntry = plugins[contract];
      const json& method = contractEntry[selector];
      if (method.contains("plugin") && !method["plugin"].is_null()) {
        ExternalPluginDescriptor d;
        d.payload = codec::fromHex(method.value("serialized_data", ""));
        d.signature = codec::fromHex(method.value("signature", ""));
        addOnce(resolution.externalPlugins, std::move(d));
      }
      // An ABI on the method entry takes precedence over the one shared by the contract entry.
      const json abi = method.contains("abi") ? method["abi"] : contractEntry.value("abi", json());
      if (method.contains("erc20OfInterest") && method["erc20OfInterest"].is_array() &&
          !abi.is_null())
        for (const auto& path : method["erc20OfInterest"])
          if (path.is_string())
            if (auto token = erc20OfInterest(abi, tx.data, path.get<std::string>()))
              tokens.push_back(*token);
    }
  }
  // For these three calls the destination itself is the token. This does not depend on the plugin
  // list having been found.
  const auto& standard = erc20Selectors();
  if (std::find(standard.begin(), standard.end(), selector) != standard.end())
    tokens.push_back(*tx.to);

  if (!tokens.empty()) {
    // Starts as an empty list, so a failed download or parse makes each lookup below return null
    // instead of touching an empty optional.
    erc20List.emplace();
    const std::string listUrl = config.erc20SignaturesUrl(chainId);
    if (auto text = co_await fetchQuietly(source, listUrl)) {
      try {
        *erc20List = parseErc20Descriptors(*text);
      } catch (const Error&) {
        // An unreadable list is as good as none.
      }
    }
    for (const auto& token : tokens)
      if (const auto* d = erc20For(token)) addOnce(resolution.erc20Tokens, d->data);
  }
  co_return resolution;
}

}  // namespace pv::device
