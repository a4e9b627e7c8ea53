#pragma once
// The page's files served from inside the executable, with the page's fixed security policy.

#include <optional>
#include <string>
#include <string_view>

namespace pv::host {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' https:; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data:; font-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-src 'none'";

struct Asset {
  std::string mime;
  std::string body;
};

// `path` as requested ("/", "/index.html", "/assets/x.js"); nothing for unknown paths.
std::optional<Asset> findAsset(std::string_view path);

}  // namespace pv::host
