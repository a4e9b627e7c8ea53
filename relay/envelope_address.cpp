/*
 * Decides whether the three parts of a posted envelope's address are well formed and computes the
 * hash part from a text. envelopeAddress first settles the mailbox through mailboxProblem, then
 * takes either the fixed probe pair or two hex keys. Only the shape is checked: nothing here
 * compares a given hash with a document.
 */
#include "relay/envelope_address.hpp"

#include <openssl/sha.h>

#include <algorithm>

namespace pv::relay {
namespace {

// Upper-case digits fail, so one value has one spelling and cannot name two mailboxes.
bool isLowerHex(std::string_view s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

constexpr std::string_view kProbePrefix = "probe";
// Milliseconds in base 36 take 9 digits today; 16 leaves room without letting a name grow.
constexpr std::size_t kMaxProbeDigits = 16;

}  // namespace

// Accepts the prefix and 1 to 16 base-36 digits, so 6 to 21 characters: "probe1a2b" passes,
// "probe" alone does not. No name can be both a probe and a 64-digit vault mailbox.
bool isProbeMailbox(std::string_view mailbox) {
  if (!mailbox.starts_with(kProbePrefix)) return false;
  const auto digits = mailbox.substr(kProbePrefix.size());
  return !digits.empty() && digits.size() <= kMaxProbeDigits &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::optional<std::string> mailboxProblem(std::string_view mailbox) {
  if (isLowerHex(mailbox, 64) || isProbeMailbox(mailbox)) return std::nullopt;
  return "malformed mailbox id: expected 64 lower-case hex digits";
}

std::variant<EnvelopeAddress, std::string> envelopeAddress(std::string_view mailbox,
                                                           std::string_view proposalKey,
                                                           std::string_view envelopeHash) {
  if (auto problem = mailboxProblem(mailbox)) return *problem;
  // Probes branch off before the hex checks, which "p" and "t" would fail; the flag set here tells
  // callers which kind they got.
  if (isProbeMailbox(mailbox)) {
    if (proposalKey != "p" || envelopeHash != "t")
      return std::string("a probe mailbox takes only the probe envelope, posted to /p/t");
    return EnvelopeAddress{std::string(mailbox), "p", "t", true};
  }
  if (!isLowerHex(proposalKey, 32))
    return std::string("malformed proposal key: expected 32 lower-case hex digits");
  if (!isLowerHex(envelopeHash, 16))
    return std::string("malformed envelope hash: expected 16 lower-case hex digits");
  return EnvelopeAddress{std::string(mailbox), std::string(proposalKey), std::string(envelopeHash),
                         false};
}

std::string envelopeHashOf(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Eight bytes give the 16 digits envelopeAddress expects, high half first: byte 0xa7 becomes
  // "a7".
  for (std::size_t i = 0; i < 8; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace pv::relay
