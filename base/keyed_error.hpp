#pragma once
// An error whose user text is a dictionary entry: the page localises `key` with `params`.

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace pv {

class KeyedError : public Error {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;
  KeyedError(std::string key, Params params, const std::string& englishText, std::string name = {})
      : Error(englishText, std::move(name)), key_(std::move(key)), params_(std::move(params)) {}
  const std::string& key() const { return key_; }
  const Params& params() const { return params_; }

 private:
  std::string key_;
  Params params_;
};

}  // namespace pv
