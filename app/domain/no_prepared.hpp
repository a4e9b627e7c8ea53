#pragma once
// Operations whose prepare step keeps a transaction in memory (createVault, execute, Squads
// approve and reject) fail without it with "no prepared <what>; call <prepareStep> first",
// e.g. "no prepared execution tx; call prepareExecution first".

#include <exception>
#include <string_view>

namespace pv::domain {

inline constexpr std::string_view kNoPreparedPrefix = "no prepared";

[[noreturn]] void throwNoPrepared(std::string_view what, std::string_view prepareStep);
bool isNoPrepared(const std::exception& error);

}  // namespace pv::domain
