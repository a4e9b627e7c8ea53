/*
 * Makes received bytes presentable as text. Decoding walks the input once, letting the lead byte
 * decide how long a sequence may be and which second bytes it admits, and replaces what does not
 * fit. Cutting text to a number of code points relies on its input being valid UTF-8, which the
 * decoder's output is. Status lines come from a fixed table of reason phrases.
 */
#include "host/http_text.hpp"

#include <utility>

namespace pv::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Byte length of a sequence starting with `lead` and the allowed range of its second byte.
struct Lead {
  int length;
  unsigned char low, high;
};

// The second byte's range is narrowed where the lead alone cannot rule out a bad code point. After
// 0xE0 it starts at 0xA0 and after 0xF0 at 0x90, since lower values would be overlong forms of
// shorter sequences. Length 0 marks a byte that cannot start a sequence: a continuation byte,
// 0xC0, 0xC1, or anything above 0xF4.
Lead classify(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Lead lead = classify(b);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // j counts the bytes accepted so far, lead included, and stops at the first one out of range
    // or at the end of the input. For E2 82 41 it stops at 2.
    std::size_t j = 1;
    for (; j < static_cast<std::size_t>(lead.length); ++j) {
      if (i + j >= bytes.size()) break;
      const auto c = static_cast<unsigned char>(bytes[i + j]);
      const unsigned char lo = j == 1 ? lead.low : 0x80, hi = j == 1 ? lead.high : 0xBF;
      if (c < lo || c > hi) break;
    }
    if (j == static_cast<std::size_t>(lead.length)) {
      out.append(bytes.substr(i, j));
    } else {
      out += kReplacement;  // the valid prefix is swallowed into one replacement
    }
    // The byte that broke the sequence is not consumed, so it is read again as a possible start.
    // E2 82 41 gives one U+FFFD and then "A", while E0 80 gives two, because 80 was never a valid
    // second byte there.
    i += j;
  }
  return out;
}

std::string firstChars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a character is
  // never split: two characters of "€uro" are four bytes. A count beyond the end returns the whole
  // text.
  for (std::size_t n = 0; i < utf8.size() && n < count; ++n) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(utf8.substr(0, i));
}

std::string statusText(long code) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code missing from the table, such as 306, falls through and is written as the bare number.
  for (const auto& [c, reason] : kReasons)
    if (c == code) return std::to_string(code) + " " + std::string(reason);
  return std::to_string(code);
}

}  // namespace pv::host
