#pragma once
// A QR code as an image the page's content-security policy admits (a data: URL).

#include <string>
#include <string_view>

namespace pv::api {

// Error correction level M, a margin of one module, six pixels per module; an SVG of black
// squares on white, base64 in a "data:image/svg+xml;base64," URL. Throws pv::Error when the text
// does not fit a QR code.
std::string qrImageDataUrl(std::string_view text);

}  // namespace pv::api
