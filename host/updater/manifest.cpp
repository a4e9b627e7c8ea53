/*
 * Turns the update endpoint's JSON into a Release, or throws an Error about the field at fault.
 * The version is checked first; then one object, the top level or a platform entry, is chosen, and
 * the archive's address and signature are both read from it.
 */
#include "host/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "host/updater/semver.hpp"

namespace pv::host {
namespace {

using nlohmann::json;

// An optional text member: absent and null are both "not given".
std::optional<std::string> optionalText(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw Error(std::string("the `") + key + "` field of the updater response is not text");
  return it->get<std::string>();
}

std::string requiredText(const json& object, const char* key) {
  auto text = optionalText(object, key);
  if (!text)
    throw Error(std::string("the `") + key + "` field was not set on the updater response");
  return *text;
}

}  // namespace

Release readManifest(std::string_view manifest, std::string_view target,
                     std::string_view bundleType) {
  // With exceptions off, bad JSON gives a discarded value, which is no object either, so "{" and
  // "[]" end in the same error.
  const json doc = json::parse(manifest, nullptr, false);
  if (!doc.is_object()) throw Error("the updater response is not a JSON object");

  Release r;
  r.version = requiredText(doc, "version");
  // checkForUpdate parses this text again and dereferences the result unchecked, so it relies on
  // this test.
  if (!parseSemVer(r.version))
    throw Error("the `version` field of the updater response is not a semantic version: " +
                r.version);
  r.notes = optionalText(doc, "notes");
  r.date = optionalText(doc, "pub_date");

  const json* entry = &doc;
  if (const auto platforms = doc.find("platforms");
      platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      throw Error("the `platforms` field of the updater response is not an object");
    const std::string plain(target);
    // For "linux-x86_64" and "tar.gz" the first key tried is "linux-x86_64-tar.gz". Once
    // `platforms` is given, a missing target is an error; the top-level fields are not a fallback.
    const std::string suffixed = plain + "-" + std::string(bundleType);
    if (platforms->contains(suffixed))
      entry = &platforms->at(suffixed);
    else if (platforms->contains(plain))
      entry = &platforms->at(plain);
    else
      throw Error("the platform `" + plain + "` was not found in the response `platforms` object");
    if (!entry->is_object())
      throw Error("the platform `" + plain + "` of the updater response is not an object");
  }
  r.url = requiredText(*entry, "url");
  r.signature = requiredText(*entry, "signature");
  return r;
}

}  // namespace pv::host
