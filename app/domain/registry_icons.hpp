#pragma once
// Round icons for networks and tokens. A token logo is chosen by token key, never by symbol:
// a look-alike "USDT" at another address must not borrow the real one's face.

#include <optional>
#include <string>
#include <string_view>

#include "app/domain/token.hpp"

namespace pv::domain {

// The asset name of a network's icon ("eth", "bnb", "arbitrum", "pol", "trx", "sol").
std::optional<std::string> networkIcon(std::string_view chain, std::string_view networkId);

struct TokenIcon {
  std::optional<std::string> logo;  // asset name ("usdt", …) for built-in tokens
  // The drawn glyph, used without a logo (or when its image cannot be shown).
  std::string glyph;       // white, bold
  std::string colour;      // "#26A17B" or "hsl(<h> 45% 45%)"
  double fontScale = 0.5;  // of the icon's size: 0.38 for two or more characters
};

TokenIcon tokenIcon(const Token& token);

}  // namespace pv::domain
