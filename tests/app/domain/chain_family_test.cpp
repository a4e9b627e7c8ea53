/*
 * Checks that family names are matched exactly and that nothing is guessed: tryChainFamily and
 * familyOfVaultId give nothing for an unknown name, while chainFamily and adapterFor throw.
 * adapterFor also throws for a known family when no adapter was installed for it.
 */
#include "app/domain/chain_family.hpp"

#include <gtest/gtest.h>

#include "app/domain/chain_adapter.hpp"
#include "base/error.hpp"
#include "tests/app/domain/scripted_adapter.hpp"

namespace pv::domain {
namespace {

TEST(ChainFamily, OnlyTheThreeFamiliesAreKnownAndNothingFallsBackToEthereum) {
  EXPECT_EQ(chainFamily("evm"), ChainFamily::Evm);
  EXPECT_EQ(chainFamily("tron"), ChainFamily::Tron);
  EXPECT_EQ(chainFamily("solana"), ChainFamily::Solana);
  for (const char* text : {"", "EVM", "ethereum", "bitcoin", " evm", "evm:1"}) {
    EXPECT_FALSE(tryChainFamily(text)) << text;
    EXPECT_THROW(chainFamily(text), Error) << text;
  }
  // The family is read from the front of the id, before the colon; a bare evm does not count as a
  // vault id.
  EXPECT_EQ(familyOfVaultId("tron:nile:TJRab"), ChainFamily::Tron);
  EXPECT_FALSE(familyOfVaultId("bitcoin:main:1abc"));
  EXPECT_FALSE(familyOfVaultId("evm"));
}

TEST(ChainFamily, AdapterLookupRefusesAnUnknownFamilyAndAMissingAdapter) {
  ChainAdapters adapters;
  adapters.install(std::make_shared<test::ScriptedAdapter>("tron"));
  EXPECT_EQ(adapters.adapterFor("tron").family(), ChainFamily::Tron);
  EXPECT_THROW(adapters.adapterFor("bogus"), Error);
  try {
    adapters.adapterFor(ChainFamily::Evm);
    FAIL() << "found an adapter for evm";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no chain adapter for \"evm\"");
  }
}

}  // namespace
}  // namespace pv::domain
