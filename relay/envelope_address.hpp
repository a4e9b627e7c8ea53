#pragma once
// How clients name what they post: a mailbox per vault (64 lower-case hex digits), a proposal key
// (32) and an envelope hash (16), the first digits of SHA-256 values the clients compute. The
// connection test posts into a throw-away mailbox, "probe" and a base-36 time, always under the
// proposal key "p" and the envelope hash "t".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pv::relay {

struct EnvelopeAddress {
  std::string mailbox;
  std::string proposalKey;
  std::string envelopeHash;
  bool probe = false;
};

// The refusal text when `mailbox` names no mailbox, else nullopt.
std::optional<std::string> mailboxProblem(std::string_view mailbox);
bool isProbeMailbox(std::string_view mailbox);

// The address, or the refusal text.
std::variant<EnvelopeAddress, std::string> envelopeAddress(std::string_view mailbox,
                                                           std::string_view proposalKey,
                                                           std::string_view envelopeHash);

// The envelope hash clients compute for a document text.
std::string envelopeHashOf(std::string_view text);

}  // namespace pv::relay
