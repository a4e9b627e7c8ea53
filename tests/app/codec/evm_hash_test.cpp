/*
 * Checks keccak256 and sha256 against published digests and ethers-generated ones, and checks that
 * the incremental Keccak256 object agrees with the one-shot function. The fixture inputs go
 * through both hash functions, so one table covers the two.
 */
#include <gtest/gtest.h>

#include "app/codec/keccak.hpp"
#include "app/codec/sha256.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using testing::hex0x;

TEST(Keccak256, PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The empty input pins the padding, because SHA3-256 differs from Keccak-256 only there. The
  // million-byte input runs through thousands of blocks.
  const Case cases[] = {
      {"", "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"The quick brown fox jumps over the lazy dog",
       "0x4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "0x45d3b367a6904e6e8d502ee04999a7c27647f91fa845d456525fd352ae3d7371"},
      {std::string(1000000, 'a'),
       "0xfadae6b49f129bbb812be8407b7b2894f34aecf6dbd1f9b0f0c7e9853098fc96"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex0x(keccak256(std::string_view(c.input))), c.digest) << c.input.substr(0, 20);
}

TEST(Keccak256, MatchesEthersAroundTheRate) {
  for (const auto& c : testing::evmFixtureCases("hashes.json")) {
    Bytes data = fromHex(c["data"].get<std::string>());
    EXPECT_EQ(hex0x(keccak256(data)), c["keccak256"]) << data.size() << " bytes";
    EXPECT_EQ(hex0x(sha256(data)), c["sha256"]) << data.size() << " bytes";
  }
}

TEST(Keccak256, IncrementalUpdatesEqualOneShot) {
  // Since 7 is odd, the byte pattern repeats only after 256 positions, so swapped or skipped bytes
  // change the digest.
  Bytes data(400);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const Hash256 whole = keccak256(data);
  // Keccak-256 absorbs 136 bytes at a time. The splits fall just before, on and just after that
  // boundary, and at two full blocks (272).
  for (std::size_t split : {1u, 135u, 136u, 137u, 272u, 399u}) {
    for (std::size_t second : {0u, 1u, 136u}) {
      // Keeps subspan within the 400 bytes: 399+1 is allowed and leaves an empty last piece,
      // 272+136 is skipped.
      if (split + second > data.size()) continue;
      ByteView v(data);
      Keccak256 h;
      h.update(v.subspan(0, split))
          .update(v.subspan(split, second))
          .update(v.subspan(split + second));
      EXPECT_EQ(h.finish(), whole) << split << "+" << second;
    }
  }
}

TEST(Sha256, PublishedVector) {
  EXPECT_EQ(hex0x(sha256(std::string_view("abc"))),
            "0xba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pv::codec
