/*
 * Picks icons for networks and tokens from constant tables. A network is looked up by its key. A
 * token first goes through defaultTokenFor, and only a match there gives access to the logo and
 * glyph tables; otherwise its own symbol yields letters and a colour computed from it. The text
 * helpers exist for that fallback and for sizing: they convert to UTF-16 and back so that
 * characters are counted as the page counts them.
 */
#include "app/domain/registry_icons.hpp"

#include "app/domain/registry_tokens.hpp"

namespace pv::domain {
namespace {

struct NetworkIconRow {
  std::string_view key;
  std::string_view asset;
};

// The keys must be spelled exactly as networkKey builds them, since networkIcon compares whole
// strings.
constexpr NetworkIconRow kNetworkIcons[] = {
    {"evm:1", "eth"},         {"evm:11155111", "eth"},
    {"evm:56", "bnb"},        {"evm:42161", "arbitrum"},
    {"evm:137", "pol"},       {"tron:mainnet", "trx"},
    {"tron:nile", "trx"},     {"solana:mainnet-beta", "sol"},
    {"solana:devnet", "sol"},
};

// Upper case, because tokenIcon compares with an upper-cased symbol and lower-cases the match to
// get the asset name. A logo without a row in kGlyphs, such as PELLAM, gets its glyph from the
// fallback.
constexpr std::string_view kLogos[] = {"USDT", "USDC", "JPYC", "MYRC", "PELLAM", "AUDX",
                                       "ETH",  "BNB",  "POL",  "TRX",  "SOL"};

struct Glyph {
  std::string_view symbol;
  std::string_view colour;
  std::string_view glyph;
};

constexpr Glyph kGlyphs[] = {
    {"USDT", "#26A17B", "\xE2\x82\xAE"},  // ₮
    {"USDC", "#2775CA", "$"},
    {"JPYC", "#0A4CBF", "\xC2\xA5"},  // ¥
    {"MYRC", "#C8102E", "RM"},
    {"ETH", "#627EEA", "\xCE\x9E"},  // Ξ
    {"BNB", "#F3BA2F", "B"},
    {"POL", "#8247E5", "P"},
    {"TRX", "#EF0027", "T"},
    {"SOL", "#9945FF", "S"},
};

// Changes a to z only, so the bytes of multi-byte UTF-8 characters pass through intact whatever
// the locale.
std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// UTF-16 code units, as the page's string functions count characters.
std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length. For E2 82 AE, E2 >> 4 is 14, so three
    // bytes are read and combine to U+20AE. A byte that is no valid lead counts as one character.
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    // Code points above FFFF become a surrogate pair: 1F600 less 10000 is F600, which splits into
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Joins a pair again and steps past its second unit: D83D and DE00 give 1F600. The bounds
    // check keeps a high surrogate at the very end from reading past the text.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size())
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> networkIcon(std::string_view chain, std::string_view networkId) {
  const std::string key = networkKey(chain, networkId);
  for (const auto& row : kNetworkIcons)
    if (row.key == key) return std::string(row.asset);
  return std::nullopt;
}

TokenIcon tokenIcon(const Token& token) {
  TokenIcon icon;
  // The table lookups use the symbol of the built-in entry and not the one the token brings along.
  const auto builtIn = defaultTokenFor(token);
  if (builtIn) {
    const std::string symbol = asciiUpper(builtIn->symbol);
    for (auto logo : kLogos)
      if (logo == symbol) icon.logo = asciiLower(symbol);
    for (const auto& g : kGlyphs) {
      if (g.symbol != symbol) continue;
      icon.glyph = g.glyph;
      icon.colour = g.colour;
    }
  }
  // Covers tokens that are not built in as well as built-in ones without a glyph row; a logo
  // already set stays.
  if (icon.glyph.empty()) {
    const std::u16string symbol = toUtf16(asciiUpper(token.symbol));
    unsigned h = 0;
    // A rolling hash kept below 360 serves as the hue, so the same symbol gets the same colour
    // each time. "AB" gives 65, then (65 * 31 + 66) % 360 = 281. An empty symbol gives hue 0 and
    // an empty glyph.
    for (char16_t c : symbol) h = (h * 31 + c) % 360;
    icon.glyph = toUtf8(std::u16string_view(symbol).substr(0, 2));
    icon.colour = "hsl(" + std::to_string(h) + " 45% 45%)";
  }
  // Counts UTF-16 units and not bytes: the three-byte ₮ is one unit and gets 0.5, while "RM" is
  // two and gets 0.38.
  icon.fontScale = toUtf16(icon.glyph).size() >= 2 ? 0.38 : 0.5;
  return icon;
}

}  // namespace pv::domain
