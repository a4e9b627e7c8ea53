/*
 * Makes device ids printable: one function repairs bytes that are not valid UTF-8, the other
 * quotes an optional id so that it stays on one log line. Both work byte by byte and keep no
 * state.
 */
#include "host/ledger/text_forms.hpp"

#include <cstdio>

namespace pv::host {
namespace {

// Length of the valid UTF-8 sequence at `i`, or the length of its longest valid prefix as a
// negative number (at least 1) when it is not valid.
int utf8Sequence(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  int length;
  // Narrower limits for the second byte shut out overlong forms (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    length = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // Here k is the number of bytes accepted so far. E2 82 41 gives -2, so lossyUtf8 writes one
  // replacement and goes on at 41.
  for (int k = 1; k < length; ++k) {
    if (i + k >= s.size()) return -k;
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return -k;
  }
  return length;
}

}  // namespace

std::string lossyUtf8(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8Sequence(bytes, i);
    if (n > 0) {
      out.append(bytes, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += -n;
    }
  }
  return out;
}

std::string debugForm(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string out = "Some(\"";
  // Unsigned, so that bytes from 0x80 up pass through unchanged; as negative chars they would
  // count as control characters.
  for (unsigned char c : *id) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[10];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\")";
}

}  // namespace pv::host
