#pragma once
// Which of the relay's three requests a method and path make, or how they are refused.

#include <string>
#include <string_view>

#include "relay/envelope_address.hpp"

namespace pv::relay {

struct Route {
  enum class Kind { Health, Pull, Push, Refused };
  Kind kind = Kind::Refused;
  std::string mailbox;      // Pull
  EnvelopeAddress address;  // Push
  int status = 0;           // Refused
  std::string error;        // Refused
  std::string allow;        // Refused with 405: the methods the path takes
};

Route routeOf(std::string_view method, std::string_view path);

}  // namespace pv::relay
