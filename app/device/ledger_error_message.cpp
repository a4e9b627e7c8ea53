/*
 * Turns a failure's text into what the user reads. ledgerErrorMessage first masks long hex runs,
 * base58 runs and fractions, then tries an ordered chain of rules on the masked text, and the
 * first match returns. Most rules look for a substring, so their order decides which message wins
 * when a text fits several. A match gives a dictionary key through keyed(); without one the
 * original text is passed on, shortened by cut().
 */
#include "app/device/ledger_error_message.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "app/device/chain_signer.hpp"

namespace pv::device {
namespace {

// Counted in characters by cut(), not in bytes.
constexpr std::size_t kMaxShown = 200;

// The cast matters here and in isWord: a negative char, as in UTF-8 text, is undefined behaviour
// for the cctype functions.
bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool isWord(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool isBase58(char c) {
  return isWord(c) && c != '_' && c != '0' && c != 'O' && c != 'I' && c != 'l';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Masks "0x" followed by at least 16 hex digits. A shorter run such as "0x6a80" is copied
// unchanged, so a status word written that way can still match a rule.
std::string replaceHexRuns(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] == '0' && i + 1 < in.size() && in[i + 1] == 'x') {
      std::size_t end = i + 2;
      while (end < in.size() && isHex(in[end])) ++end;
      if (end - i - 2 >= 16) {
        out += "0x…";
        i = end;
        continue;
      }
    }
    out += in[i++];
  }
  return out;
}

// Base58 runs of 32–44 characters, taken as a global /[base58]{32,44}/ match takes them: a TRON
// or Solana address whole, a longer run (a signature) in pieces of up to 44.
std::string replaceBase58Runs(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (!isBase58(in[i])) {
      out += in[i++];
      continue;
    }
    std::size_t end = i;
    while (end < in.size() && isBase58(in[end])) ++end;
    // A run of 50 gives one "…" and keeps its last 6 characters; a run of 88 gives two and keeps
    // nothing; a run of 31 stays whole.
    while (end - i >= 32) {
      out += "…";
      i += std::min<std::size_t>(44, end - i);
    }
    out.append(in.substr(i, end - i));
    i = end;
  }
  return out;
}

// A number counts as a fraction only with a digit on both sides of the point: "1.6985" becomes
// "#", while "6985" and "5." stay. One point is taken at a time, so "1.2.3" becomes "#.3".
std::string replaceFractions(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (isDigit(in[i])) {
      std::size_t end = i;
      while (end < in.size() && isDigit(in[end])) ++end;
      if (end + 1 < in.size() && in[end] == '.' && isDigit(in[end + 1])) {
        end += 1;
        while (end < in.size() && isDigit(in[end])) ++end;
        out += "#";
      } else {
        out.append(in.substr(i, end - i));
      }
      i = end;
      continue;
    }
    out += in[i++];
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The needles are lowered here, so rules may spell them in capitals, but the caller must pass text
// that is already lower case.
bool anyOf(const std::string& lowered, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (lowered.find(lower(n)) != std::string::npos) return true;
  return false;
}

// Cut at a character boundary so the text stays valid UTF-8.
std::string cut(std::string_view text) {
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < kMaxShown) {
    // Step over the lead byte, then over its continuation bytes (10xxxxxx), so that one character
    // counts once however many bytes it has.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  // A text of exactly 200 characters ends here too and gets no ellipsis.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

UserMessage keyed(std::string key, TextParams params = {}) {
  UserMessage m{std::move(key), std::move(params), {}};
  m.text = englishText(m.key, m.params);
  return m;
}

}  // namespace

KeyedError UserMessage::toError() const {
  return KeyedError(key, params, text);
}

// Hex goes first because a hash also contains base58 stretches: masking those first could swallow
// part of it and leave loose digits that read as a status word.
std::string cleanErrorMessage(std::string_view message) {
  return replaceFractions(replaceBase58Runs(replaceHexRuns(message)));
}

UserMessage ledgerErrorMessage(std::string_view message, domain::ChainFamily family) {
  const std::string app = chainAppName(family);
  const std::string clean = cleanErrorMessage(message);
  const std::string low = lower(clean);
  constexpr std::string_view kReverted = "executionReverted:";

  if (clean.starts_with(kReverted)) {
    // The hash comes from the original message, since cleaning has already turned a full one into
    // "0x…". The first 10 characters keep "0x" and eight digits.
    std::string_view tx = message.substr(std::min(message.size(), kReverted.size()));
    return keyed("executionReverted", {{"tx", std::string(tx.substr(0, 10))}});
  }
  if (clean.find("6807") != std::string::npos) return keyed("appNotInstalled", {{"app", app}});
  if (anyOf(low, {"6511", "6d02", "6d00", "6e00", "6e01", "UNKNOWN_APDU", "CLA_NOT_SUPPORTED",
                  "INS_NOT_SUPPORTED"}))
    return keyed("openChainApp", {{"app", app}});
  if (anyOf(low, {"5515", "locked"})) return keyed("deviceLockedErr");
  // The signers throw these bare keys as their whole text, so they are compared for equality, not
  // searched for.
  if (clean == "eip712ContextStuck") return keyed("eip712ContextStuck");
  if (clean == "alreadyVoted" || clean == "proposalNotOpen") return keyed(clean);
  if (clean.find("multipleLedgers") != std::string::npos) return keyed("multipleLedgers");
  if (anyOf(low, {"6a8c"})) return keyed("tronSignByHash");
  if (anyOf(low, {"6a8d"})) return keyed("tronCustomContract");
  if (clean == "blindSigningRequired") return keyed("blindSigningRequired");
  if (clean.find("6980") != std::string::npos) return keyed("signSessionLost");
  if (anyOf(low, {"exchange timed out"})) return keyed("exchangeTimeout");
  // Link failures are tested before refusals: "io error: access denied" asks the user to wake the
  // device and is not taken for a rejection on it.
  if (anyOf(low, {"io error", "disconnected", "hid", "device not found over", "connection closed"}))
    return keyed("wakeDeviceErr");
  if (anyOf(low, {"6985", "denied", "rejected"})) return keyed("userRejected");
  // A reverted call can quote a balance complaint of its own, so a text with "execution reverted"
  // skips the gas message and is shown as it is.
  if (!anyOf(low, {"execution reverted"}) &&
      anyOf(low, {"insufficient funds for gas", "insufficient funds for transfer",
                  "exceeds the balance of the account"}))
    return keyed("insufficientGas");
  // No rule matched: the original is shown, not the masked copy, so addresses and amounts stay
  // readable.
  return UserMessage{{}, {}, cut(message)};
}

UserMessage ledgerErrorMessage(const std::exception& error, domain::ChainFamily family) {
  return ledgerErrorMessage(std::string_view(error.what()), family);
}

}  // namespace pv::device
