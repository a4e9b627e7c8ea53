#pragma once
// Where the Ethereum signer reads Ledger's public clear-signing metadata: the external-plugin
// list and the per-chain ERC-20 descriptor lists. The base addresses are configuration; the
// fetch itself is behind a small interface so a build can point it at Ledger's content service,
// a local folder, or nothing.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace pv::app {
class HttpsClient;
}

namespace pv::device {

struct MetadataConfig {
  std::string pluginBaseUrl = "https://cdn.live.ledger.com";
  std::string cryptoassetsBaseUrl = "https://cdn.live.ledger.com/cryptoassets";

  std::string externalPluginsUrl() const;  // <plugin base>/plugins/ethereum.json
  std::string erc20SignaturesUrl(
      std::string_view chainId) const;  // <cryptoassets>/evm/<id>/erc20-signatures.json
};

class MetadataSource {
 public:
  virtual ~MetadataSource() = default;
  // The document's text, or none when it could not be had (a failed download is "not found").
  virtual asio::awaitable<std::optional<std::string>> fetch(std::string url) = 0;
};

// Finds nothing: every transaction then reaches the device without descriptors.
class EmptyMetadataSource final : public MetadataSource {
 public:
  asio::awaitable<std::optional<std::string>> fetch(std::string url) override;
};

// Downloads over the core's HTTPS client: Ledger's content service in a real build.
class HttpsMetadataSource final : public MetadataSource {
 public:
  explicit HttpsMetadataSource(app::HttpsClient& https) : https_(https) {}
  asio::awaitable<std::optional<std::string>> fetch(std::string url) override;

 private:
  app::HttpsClient& https_;
};

// Keeps what another source fetched for the run, so signing does not download Ledger's lists
// again for every transaction. A copy older than `maxAge` is fetched anew, and kept when that
// fails; a failed first fetch is not kept, so the next signature tries again.
class CachedMetadataSource final : public MetadataSource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit CachedMetadataSource(MetadataSource& inner,
                                std::chrono::steady_clock::duration maxAge = std::chrono::hours(1),
                                Clock now = std::chrono::steady_clock::now)
      : inner_(inner), maxAge_(maxAge), now_(std::move(now)) {}
  asio::awaitable<std::optional<std::string>> fetch(std::string url) override;

 private:
  struct Copy {
    std::string text;
    std::chrono::steady_clock::time_point fetchedAt;
  };
  MetadataSource& inner_;
  std::chrono::steady_clock::duration maxAge_;
  Clock now_;
  std::map<std::string, Copy> copies_;  // touched on the app loop only
};

// Serves a URL below one of the configured base addresses from the same relative path under a
// folder ("plugins/ethereum.json", "evm/<chain id>/erc20-signatures.json"): a mirror of Ledger's
// content service for tests and the developer tool.
class LocalMetadataSource final : public MetadataSource {
 public:
  LocalMetadataSource(std::filesystem::path root, MetadataConfig config)
      : root_(std::move(root)), config_(std::move(config)) {}
  asio::awaitable<std::optional<std::string>> fetch(std::string url) override;
  // The file a URL maps to, or none for a URL outside the configured bases.
  std::optional<std::filesystem::path> fileFor(std::string_view url) const;

 private:
  std::filesystem::path root_;
  MetadataConfig config_;
};

}  // namespace pv::device
