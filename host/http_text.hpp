#pragma once
// Turning an HTTP answer into the texts the core sees: bytes to UTF-8, status lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace pv::host {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8Lossy(std::string_view bytes);

// The first `count` code points of valid UTF-8 text.
std::string firstChars(std::string_view utf8, std::size_t count);

// "404 Not Found"; a code without a standard reason phrase is written alone.
std::string statusText(long code);

}  // namespace pv::host
