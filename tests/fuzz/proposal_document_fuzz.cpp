// Whatever text arrives as a proposal document — pasted, opened or read from a relay — the
// import either accepts it or refuses it with a pv::Error; nothing else may escape, and an
// accepted document must come out again as a document that imports to the same proposal.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/adapters/family_rules.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/vault.hpp"
#include "app/exchange/proposal_document.hpp"
#include "base/error.hpp"

namespace {

using pv::domain::Proposal;
using pv::domain::Vault;

Vault vault(const char* chain, const char* networkId, const char* address,
            std::initializer_list<const char*> signers) {
  Vault v;
  v.chain = chain;
  v.networkId = networkId;
  v.address = address;
  v.id = pv::domain::vaultIdOf(v.chain, v.networkId, v.address);
  v.threshold = 2;
  for (const char* s : signers) v.signers.push_back({s, {}});
  return v;
}

// The vaults of the seed documents (tests/app/exchange/fixtures), so mutations of a valid
// document reach the verification steps past the vault check.
const Vault kVaults[] = {
    vault(
        "evm", "11155111", "0x1111111111111111111111111111111111111111",
        {"0x1a642f0E3c3aF545E7AcBD38b07251B3990914F1", "0x5050A4F4b3f9338C3472dcC01A87C76A144b3c9c",
         "0x3325a78425F17a7E487Eb5666b2bFd93aBb06c70"}),
    vault("tron", "nile", "TGkWdpawVNfeset3P6uTBbLaPY7nZVZvXY",
          {"TCNkawTmcQgYSU8nP8cHswT1QPjharxJr7", "THHsfg2eNiv6MSXC4y5d4t5wkvRVADRKiF",
           "TEdea7WvtoCNceWPwaz7JbkBjbb6omTQcL"}),
    vault("solana", "devnet", "99uDnMUHeXMFY7SVthEWk2HzS7VFx4XRgSAQUUjABJxM",
          {"5dfJKqfKo2uQtzFrEXBmWosS6R9Brp1qXCw2DBD9r3do"}),
};

std::optional<Proposal> import(const std::string& text, const Vault& v) {
  pv::domain::ChainAdapters adapters;  // none: a Squads document is refused without chain state
  asio::io_context io;
  std::optional<Proposal> accepted;
  std::exception_ptr failure;
  asio::co_spawn(io,
                 pv::exchange::importProposalDocument(
                     text, v, [](const pv::domain::Token&) { return std::nullopt; }, adapters),
                 [&](std::exception_ptr e, Proposal p) {
                   failure = e;
                   if (!e) accepted = std::move(p);
                 });
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const pv::Error&) {
      return std::nullopt;  // a refusal with a message: fine
    } catch (...) {
      std::abort();  // anything else escaping the import is a bug
    }
  }
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool rules = (pv::adapters::installFamilyRules(), true);
  (void)rules;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const Vault& v : kVaults) {
    const auto accepted = import(text, v);
    if (!accepted) continue;
    const auto again = import(pv::exchange::serializeProposalDocument(*accepted), v);
    if (!again || !(*again == *accepted)) std::abort();
  }
  return 0;
}
