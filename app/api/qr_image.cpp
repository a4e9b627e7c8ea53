/*
 * Draws a text as a QR code in SVG and returns it as a data URL. The library's module grid becomes
 * one path of black squares over a white background.
 */
#include "app/api/qr_image.hpp"

#include <memory>

#include <qrencode.h>

#include "app/codec/base64.hpp"
#include "base/error.hpp"

namespace pv::api {

std::string qrImageDataUrl(std::string_view text) {
  constexpr int kMargin = 1, kPixels = 6;
  const std::string input(text);  // qrencode wants a terminated string
  // Version 0 lets the library pick the smallest symbol that fits, and the deleter frees it on
  // every way out.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) throw Error("cannot encode this text as a QR code");
  const int modules = code->width;
  // The margin counts on both sides: 21 modules give (21 + 2) * 6 = 138 pixels.
  const int size = (modules + 2 * kMargin) * kPixels;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(size) +
                    "\" height=\"" + std::to_string(size) + "\" viewBox=\"0 0 " +
                    std::to_string(size) + " " + std::to_string(size) +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
                    "fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // Each byte is one module, row by row, its lowest bit set for dark. Module 0,0 draws "M6
  // 6h6v6h-6z".
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1)
        svg += "M" + std::to_string((x + kMargin) * kPixels) + " " +
               std::to_string((y + kMargin) * kPixels) + "h" + std::to_string(kPixels) + "v" +
               std::to_string(kPixels) + "h-" + std::to_string(kPixels) + "z";
  svg += "\"/></svg>";
  return "data:image/svg+xml;base64," +
         codec::base64Encode(codec::ByteView(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
}

}  // namespace pv::api
