/*
 * Supplies the text behind a metadata URL from the network, from a folder, from nothing, or from
 * memory in front of another source. A miss is an empty optional, so a caller cannot tell an
 * outage from a missing document. MetadataConfig builds the URLs and LocalMetadataSource strips
 * the same bases off again, so both sides need the same configuration.
 */
#include "app/device/metadata_source.hpp"

#include <fstream>
#include <sstream>

#include "app/core/https_client.hpp"
#include "base/error.hpp"

namespace pv::device {

// The base is expected without a trailing slash, as one is added here.
std::string MetadataConfig::externalPluginsUrl() const {
  return pluginBaseUrl + "/plugins/ethereum.json";
}

std::string MetadataConfig::erc20SignaturesUrl(std::string_view chainId) const {
  return cryptoassetsBaseUrl + "/evm/" + std::string(chainId) + "/erc20-signatures.json";
}

asio::awaitable<std::optional<std::string>> EmptyMetadataSource::fetch(std::string) {
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> HttpsMetadataSource::fetch(std::string url) {
  app::HttpsRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(15);
  request.followRedirects = true;  // public metadata behind a CDN, no key
  std::optional<app::HttpsResponse> response;
  try {
    response = co_await https_.send(std::move(request));
  } catch (const Error&) {
    co_return std::nullopt;  // unreachable or refused: the descriptor is simply not found
  }
  // An error page has a body too, so only a 2xx answer counts as the document.
  if (response->status < 200 || response->status > 299) co_return std::nullopt;
  co_return std::move(response->body);
}

asio::awaitable<std::optional<std::string>> CachedMetadataSource::fetch(std::string url) {
  // The age must be below maxAge_: at the default, a copy exactly one hour old is fetched again.
  if (auto it = copies_.find(url); it != copies_.end() && now_() - it->second.fetchedAt < maxAge_)
    co_return it->second.text;
  auto text = co_await inner_.fetch(url);
  if (text) {
    copies_[url] = Copy{*text, now_()};
    co_return text;
  }
  // Ledger signs what the lists carry, so an older copy beats finding nothing.
  if (auto it = copies_.find(url); it != copies_.end()) co_return it->second.text;
  co_return std::nullopt;
}

std::optional<std::filesystem::path> LocalMetadataSource::fileFor(std::string_view url) const {
  // The longer base first: the cryptoassets base usually lies below the plugin base.
  const std::string* bases[] = {&config_.cryptoassetsBaseUrl, &config_.pluginBaseUrl};
  // With the default bases, the shorter one would also match an ERC-20 list and yield
  // "cryptoassets/evm/1/…" where the mirror has "evm/1/…".
  if (config_.pluginBaseUrl.size() > config_.cryptoassetsBaseUrl.size())
    std::swap(bases[0], bases[1]);
  for (const std::string* base : bases) {
    // The slash must follow the base directly, so a base ending in "cryptoassets" does not claim
    // "cryptoassets2/…", and something must follow the slash.
    if (!url.starts_with(*base) || url.size() <= base->size() + 1 || url[base->size()] != '/')
      continue;
    std::filesystem::path relative(std::string(url.substr(base->size() + 1)));
    for (const auto& part : relative)
      if (part == "..") return std::nullopt;
    return root_ / relative;
  }
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> LocalMetadataSource::fetch(std::string url) {
  auto file = fileFor(url);
  if (!file) co_return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) co_return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  co_return text.str();
}

}  // namespace pv::device
