#pragma once
// The Ethereum app's full EIP-712 implementation as a device does it: struct definitions, then
// the values streamed field by field, hashed as they arrive. Nothing precomputed by the host is
// trusted: a wrong byte in the stream changes the digest the device signs.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/codec/hash256.hpp"
#include "tools/ledger-sim/apdu.hpp"
#include "tools/ledger-sim/sim_app.hpp"

namespace pv::sim {

class Eip712Session {
 public:
  // Each call answers 0x9000 by returning, anything else by throwing StatusError.
  void defineStruct(const std::string& name);
  void defineField(ByteView descriptor);
  void startRoot(const std::string& name, AppContext& device);
  void arrayLength(std::uint8_t length);
  void valueChunk(bool last, ByteView chunk);

  bool readyToSign() const;
  bool implementationStarted() const { return implementationStarted_; }
  bool defines(const std::string& name) const { return structs_.count(name) > 0; }
  codec::Hash256 digest() const;
  const codec::Hash256& domainSeparator() const { return *domainSeparator_; }
  const codec::Hash256& messageHash() const { return *messageHash_; }
  // The fields in the order the device showed them.
  const Fields& shown() const { return shown_; }

  // The canonical type text, e.g. "Mail(Person from,Person to,string contents)Person(…)".
  std::string encodeType(const std::string& name) const;

 private:
  struct FieldDef {
    std::uint8_t kind =
        0;  // 0 struct, 1 int, 2 uint, 3 address, 4 bool, 5 string, 6 bytesN, 7 bytes
    std::string structName;
    std::uint8_t size = 0;                            // int/uint in bytes, N of bytesN
    std::vector<std::optional<std::uint8_t>> levels;  // innermost first; nullopt = dynamic
    std::string name;
  };
  struct Frame {
    bool isArray = false;
    std::string typeName;    // struct frames
    std::size_t index = 0;   // struct frames: next field
    FieldDef element;        // array frames
    std::size_t length = 0;  // array frames
    std::vector<codec::Hash256> words;
    std::string label;
  };

  std::string typeText(const FieldDef& field) const;
  codec::Hash256 typeHash(const std::string& name) const;
  const FieldDef& slot() const;
  std::string slotLabel() const;
  void descend();
  void push(codec::Hash256 word);
  void unwind();
  void pushStruct(const std::string& name, std::string label);
  codec::Hash256 encodeAtomic(const FieldDef& field, ByteView value, std::string& display) const;

  std::map<std::string, std::vector<FieldDef>> structs_;
  std::string defining_;
  bool implementationStarted_ = false;
  std::vector<Frame> stack_;
  std::string root_;
  std::optional<Bytes> pending_;
  std::size_t pendingLength_ = 0;
  std::optional<codec::Hash256> domainSeparator_, messageHash_;
  Fields shown_;
};

}  // namespace pv::sim
