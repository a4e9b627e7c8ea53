#pragma once
// A cosigner as the signing flows see one: a simulated Ledger with its own recovery phrase under
// its own host, connected over USB with the family's app open.

#include <string>

#include "app/device/chain_signer.hpp"
#include "tests/support/sim_rig.hpp"

namespace pv::test {

// Three phrases, so three cosigners hold three different keys.
inline const char* const kCosignerMnemonics[] = {
    sim::kStandardTestMnemonic,
    "legal winner thank year wave sausage worth useful legal winner thank yellow",
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
};

class SimCosigner {
 public:
  SimCosigner(domain::ChainFamily family, const char* mnemonic)
      : family_(family), rig([&] {
          SimRigOptions o;
          o.config.mnemonic = mnemonic;
          return o;
        }()) {
    rig.connectUsb();
    rig.run([&]() -> asio::awaitable<void> { co_await rig.session.ensureChainApp(family_); });
    rig.takeApdus();
  }

  // The family's default path unless another is named.
  std::string address(const std::string& path = {}) const {
    const auto p = sim::parsePath(path.empty() ? device::defaultPath(family_) : path);
    const auto& keys = rig.device->keys();
    switch (family_) {
      case domain::ChainFamily::Evm: return keys.ethAddress(p);
      case domain::ChainFamily::Tron: return keys.tronAddress(p);
      case domain::ChainFamily::Solana: return keys.solanaAddress(p);
    }
    return {};
  }

  domain::SignedResult sign(domain::SigningRequest request, const std::string& path = {}) {
    request.derivationPath = path.empty() ? device::defaultPath(family_) : path;
    return rig.run([&]() -> asio::awaitable<domain::SignedResult> {
      co_return co_await rig.session.signer(family_).sign(request);
    });
  }

 private:
  domain::ChainFamily family_;

 public:
  SimRig rig;
};

}  // namespace pv::test
