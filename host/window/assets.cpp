/*
 * Serves the page's files from compressed tables in the executable. findAsset looks the path up by
 * exact match, inflates the entry into a new string and takes the MIME type from its extension.
 */
#include "host/window/assets.hpp"

#include <zlib.h>

#include "host/window/embedded.hpp"

namespace pv::host {
namespace {

std::string mimeFor(std::string_view path) {
  const auto dot = path.rfind('.');
  // The last dot counts, so "x.min.js" is "js". Case matters: "JS" falls through to the generic
  // type.
  const auto ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

std::optional<Asset> findAsset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const auto& f = kEmbeddedFiles[i];
    if (path != f.path) continue;
    std::string body(f.size, '\0');
    // uncompress takes the capacity from `size` and writes back the real length. An entry that is
    // too long fails, a short one is caught by the comparison, and both count as not found.
    uLongf size = f.size;
    if (uncompress(reinterpret_cast<Bytef*>(body.data()), &size, f.data, f.packedSize) != Z_OK ||
        size != f.size)
      return std::nullopt;
    return Asset{mimeFor(path), std::move(body)};
  }
  return std::nullopt;
}

}  // namespace pv::host
