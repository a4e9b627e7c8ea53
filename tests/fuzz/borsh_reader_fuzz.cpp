// The first bytes are a script of reads, the rest the data: no script may read out of bounds,
// and everything read must write back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "app/codec/solana/borsh.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte gives the script length, capped by what is left. With 10 bytes starting with
  // 35, the script is 35 % 16 = 3 bytes and the body the remaining 6.
  std::size_t scriptSize = std::min<std::size_t>(data[0] % 16, size - 1);
  pv::codec::ByteView script(data + 1, scriptSize);
  pv::codec::ByteView body(data + 1 + scriptSize, size - 1 - scriptSize);
  pv::codec::BorshReader r(body);
  pv::codec::BorshWriter w;
  try {
    for (auto op : script) {
      switch (op % 12) {
        case 0:
          w.u8(r.u8());
          break;
        case 1:
          w.u16(r.u16());
          break;
        case 2:
          w.u32(r.u32());
          break;
        case 3:
          w.u64(r.u64());
          break;
        case 4:
          w.i64(r.i64());
          break;
        case 5:
          w.u128(r.u128());
          break;
        case 6:
          w.boolean(r.boolean());
          break;
        case 7:
          w.pubkey(r.pubkey());
          break;
        case 8:
          w.bytes(r.bytes());
          break;
        case 9:
          w.string(r.string());
          break;
        case 10:
          r.option() ? w.some() : w.none();
          break;
        case 11: {
          // The argument 4 matches the size of the u32 elements read in the loop below.
          auto n = r.vecLength(4);
          w.vecLength(n);
          for (std::uint32_t i = 0; i < n; ++i) w.u32(r.u32());
          break;
        }
      }
    }
  } catch (const pv::Error&) {
    // A refused read ends the run without comparing.
    return 0;
  }
  // The script may stop before the body ends, so only the consumed prefix is compared. Checking
  // the size first keeps std::equal inside the body.
  if (r.offset() != w.data().size() || !std::equal(w.data().begin(), w.data().end(), body.begin()))
    std::abort();
  return 0;
}
