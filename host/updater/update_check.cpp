/*
 * Asks the configured endpoints in order for a manifest and offers its release if that is newer
 * than the running version. checkForUpdate checks the configuration, fills in each address,
 * fetches it with curl and passes the body to readManifest. A failed transfer or a status outside
 * 2xx moves on to the next endpoint, while a malformed manifest ends the check. updateCheckCommand
 * runs this on a separate thread and keeps the result in PendingUpdate under its mutex, where
 * updateInstallCommand takes it.
 */
#include "host/updater/update_check.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/own_thread.hpp"
#include "host/curl_setup.hpp"
#include "host/host_state.hpp"
#include "host/http_text.hpp"
#include "host/store/base64.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/semver.hpp"

namespace pv::host {
namespace {

#if defined(__x86_64__)
// The processor this build was compiled for. It is part of the target name, so it must match the
// manifest's keys.
constexpr char kArch[] = "x86_64";
#elif defined(__aarch64__)
constexpr char kArch[] = "aarch64";
#elif defined(__i386__)
constexpr char kArch[] = "i686";
#elif defined(__arm__)
constexpr char kArch[] = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr char kArch[] = "riscv64";
#else
#error "no update target for this processor"
#endif

// What this build installs from: a gzip'd tar of the installed tree.
constexpr char kBundleType[] = "tar.gz";

constexpr std::size_t kMaxManifest = 1u << 20;  // a few hundred bytes in practice
constexpr long kMaxRedirects = 5;
constexpr std::chrono::seconds kTimeout{30};

// The search resumes behind the inserted text, so a value that contains the placeholder is not
// expanded again and the loop ends.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string endpointUrl(std::string url, const std::string& currentVersion) {
  const std::pair<const char*, std::string> values[] = {{"current_version", currentVersion},
                                                        {"target", updateTarget()},
                                                        {"arch", kArch},
                                                        {"bundle_type", kBundleType}};
  // Braces may arrive percent-encoded with upper or lower case hex digits, so each placeholder is
  // replaced in three spellings. "/{{target}}/{{current_version}}" becomes "/linux-x86_64/1.2.0";
  // the target already includes the processor.
  for (const auto& [name, value] : values) {
    const std::string n(name);
    replaceAll(url, "{{" + n + "}}", value);
    replaceAll(url, "%7B%7B" + n + "%7D%7D", value);
    replaceAll(url, "%7b%7b" + n + "%7d%7d", value);
  }
  return url;
}

// The key is only needed to install, but a build whose archives could never be verified must not
// offer them.
void checkConfig(const UpdaterConfig& config) {
  // One endpoint that is not https refuses the whole check before any request goes out.
  for (const auto& e : config.endpoints)
    if (!e.starts_with("https://")) throw Error("the update endpoint is not an https URL: " + e);
  if (config.publicKey.empty()) throw Error("this build has no update-signing public key");
  // A minisign public-key file: a comment line, then "Ed", the 8-byte key id and the 32-byte key
  // in base64.
  bool wellFormed = false;
  try {
    // Two layers of base64: the setting encodes the whole key file, and the key line inside it is
    // encoded again. An Error from either decoding leaves wellFormed false and ends in the message
    // below.
    const auto file = base64Decode(config.publicKey);
    const std::string text(file.begin(), file.end());
    const auto lineEnd = text.find('\n');
    if (lineEnd != std::string::npos) {
      std::string keyLine = text.substr(lineEnd + 1);
      while (!keyLine.empty() && (keyLine.back() == '\n' || keyLine.back() == '\r'))
        keyLine.pop_back();
      const auto key = base64Decode(keyLine);
      // 42 bytes are the 2 of "Ed", 8 of key id and 32 of key.
      wellFormed = key.size() == 42 && key[0] == 'E' && key[1] == 'd';
    }
  } catch (const Error&) {
  }
  if (!wellFormed)
    throw Error("the update-signing public key of this build is not a minisign public key");
}

struct Answer {
  long status = 0;
  std::string body;
};

Answer get(const std::string& url) {
  initCurlOnce();
  EasyPtr easy(curl_easy_init());
  if (!easy) throw Error("failed to initialise the HTTP client");
  CURL* c = easy.get();
  // Starts empty, so that an empty buffer after a failure means curl gave no detail and the
  // generic text for the code is used. It must outlive the transfer.
  char errbuf[CURL_ERROR_SIZE] = {};
  BoundedBody body{{}, kMaxManifest};
  // curl keeps only a pointer to this list, so its owner has to live until the transfer is over.
  ListPtr headers(curl_slist_append(nullptr, "Accept: application/json"));
  const std::string agent = std::string("PellamVault/") + PV_VERSION;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well, so an endpoint cannot lead the request to plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Covers one whole transfer, connecting and redirects included. Each endpoint gets its own 30
  // seconds, so two silent ones can take a minute.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kTimeout).count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  collectInto(c, body);
#ifdef PV_DEV_TOOLS
  ListPtr connectTo(applyDevNetwork(c));
#endif
  const CURLcode rc = curl_easy_perform(c);
  // A write error is taken to mean that the body passed the kMaxManifest limit given to
  // BoundedBody.
  if (rc == CURLE_WRITE_ERROR) throw Error("the updater response is too large");
  if (rc != CURLE_OK)
    throw Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  Answer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(body.text);
  return answer;
}

// Leaves out the archive's address and signature, which stay in PendingUpdate. Missing notes or
// date become null, so the keys are present either way.
nlohmann::json updateInfo(const Update& u) {
  const auto textOrNull = [](const std::optional<std::string>& t) {
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
  };
  return {{"version", u.version},
          {"current", u.current},
          {"notes", textOrNull(u.notes)},
          {"date", textOrNull(u.date)}};
}

}  // namespace

std::string updateTarget() {
  return std::string("linux-") + kArch;
}

std::optional<Update> checkForUpdate(const UpdaterConfig& config,
                                     const std::string& currentVersion) {
  // Comes before checkConfig, so a build without endpoints needs no public key.
  if (config.endpoints.empty()) return std::nullopt;
  checkConfig(config);
  const auto current = parseSemVer(currentVersion);
  if (!current) throw Error("the running version is not a semantic version: " + currentVersion);

  // Holds the last failure only. The list is not empty here and each `continue` sets it, so the
  // final throw has a text.
  std::string failure;
  for (const auto& endpoint : config.endpoints) {
    Answer answer;
    try {
      answer = get(endpointUrl(endpoint, currentVersion));
    } catch (const Error& e) {
      failure = e.what();
      continue;  // the next endpoint may answer
    }
    // 204 means that nothing is offered. It ends the check without asking the remaining endpoints.
    if (answer.status == 204) return std::nullopt;
    if (answer.status < 200 || answer.status > 299) {
      failure = "the update endpoint answered " + statusText(answer.status);
      continue;
    }
    auto release = readManifest(answer.body, updateTarget(), kBundleType);
    // An equal version is no update: 1.2.0+5 against 1.2.0 compares as 0, since the build does not
    // count.
    if (compareSemVer(*parseSemVer(release.version), *current) <= 0) return std::nullopt;
    return Update{std::move(release.version), currentVersion,         std::move(release.notes),
                  std::move(release.date),    std::move(release.url), std::move(release.signature)};
  }
  throw Error(failure);
}

asio::awaitable<nlohmann::json> updateCheckCommand(PendingUpdate& pending, UpdaterConfig config) {
  auto check = [config = std::move(config)] { return checkForUpdate(config, PV_VERSION); };
  // The check blocks on the network, so it runs off the coroutine's thread, and the mutex is taken
  // only afterwards. If it throws, the pending update stays as it was.
  auto found = co_await onOwnThread(std::move(check));
  // What the last check found replaces what an earlier one did, nothing included.
  std::lock_guard lock(pending.mutex);
  pending.update = found;
  co_return found ? updateInfo(*found) : nlohmann::json(nullptr);
}

}  // namespace pv::host
