// The Receive dialog's QR code: level M, a one-module margin, six pixels per module, as an image
// the page's policy admits.

#include <regex>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/api/qr_image.hpp"
#include "app/codec/base64.hpp"
#include "base/error.hpp"

namespace pv::api {
namespace {

struct Picture {
  int size = 0;
  std::set<std::pair<int, int>> dark;  // module coordinates, margin excluded
};

Picture decodeSvg(const std::string& url) {
  const std::string prefix = "data:image/svg+xml;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  const auto bytes = codec::base64Decode(url.substr(prefix.size()));
  const std::string svg(bytes.begin(), bytes.end());
  Picture p;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(width="(\d+)")re")));
  p.size = std::stoi(m[1]);
  const std::regex square(R"(M(\d+) (\d+)h6v6h-6z)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it)
    p.dark.insert({std::stoi((*it)[1]) / 6 - 1, std::stoi((*it)[2]) / 6 - 1});
  return p;
}

TEST(QrImageTest, DrawsTheCodeWithItsMarginAndFinderPatterns) {
  // Lengths that need QR versions 2, 4 and 6 at level M.
  const std::string texts[] = {"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",
                               "FvXEuzEkT9bEkRn6eG3Yju5G7mT56G21d2A4Z3ivJUHC-FvXEuzEkT9bEkRn6eG3Y",
                               std::string(100, 'T')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto p = decodeSvg(qrImageDataUrl(text));
    const int modules = p.size / 6 - 2;
    EXPECT_EQ(p.size % 6, 0);
    EXPECT_EQ((modules - 17) % 4, 0) << "not a QR size: " << modules;
    // The three finder patterns: a dark 7×7 ring with a dark 3×3 centre, in three corners.
    for (const auto& [ox, oy] : {std::pair{0, 0}, {modules - 7, 0}, {0, modules - 7}}) {
      for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(p.dark.count({ox + i, oy}) && p.dark.count({ox + i, oy + 6}) &&
                    p.dark.count({ox, oy + i}) && p.dark.count({ox + 6, oy + i}));
      }
      EXPECT_FALSE(p.dark.count({ox + 1, oy + 1}));
      EXPECT_TRUE(p.dark.count({ox + 3, oy + 3}));
    }
  }
}

TEST(QrImageTest, RefusesTextNoCodeCanHold) {
  EXPECT_THROW(qrImageDataUrl(std::string(3000, 'x')), Error);
}

}  // namespace
}  // namespace pv::api
