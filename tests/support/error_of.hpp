#pragma once
// The text a call fails with (a pv::Error's message), or "no error" when it does not fail.

#include <string>

#include "base/error.hpp"

namespace pv::test {

template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace pv::test
