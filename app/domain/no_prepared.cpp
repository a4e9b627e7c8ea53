/*
 * Builds the missing-prepare failure and recognises it later by the start of its message alone, so
 * wrapping the error in a longer text would hide it from isNoPrepared.
 */
#include "app/domain/no_prepared.hpp"

#include <string>

#include "base/error.hpp"

namespace pv::domain {

void throwNoPrepared(std::string_view what, std::string_view prepareStep) {
  throw Error(std::string(kNoPreparedPrefix) + " " + std::string(what) + "; call " +
              std::string(prepareStep) + " first");
}

bool isNoPrepared(const std::exception& error) {
  return std::string_view(error.what()).starts_with(kNoPreparedPrefix);
}

}  // namespace pv::domain
