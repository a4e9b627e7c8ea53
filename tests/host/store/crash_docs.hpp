#pragma once
// The documents the crash test saves: each names its own index, so any survivor can be checked.

#include <string>

namespace pv::test {

inline std::string crashDocument(long i) {
  return "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(static_cast<std::size_t>(i * 7919 % 200000 + i * 500), 'x') + "\"}";
}

// The index a loaded document claims, or -1 when it is not one of ours.
inline long crashDocumentIndex(const std::string& doc) {
  if (doc.rfind("{\"i\":", 0) != 0) return -1;
  const long i = std::strtol(doc.c_str() + 5, nullptr, 10);
  return crashDocument(i) == doc ? i : -1;
}

}  // namespace pv::test
