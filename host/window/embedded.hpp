#pragma once
#include <cstddef>

namespace pv::host {

struct EmbeddedFile {
  const char* path;  // relative to the page's root, forward slashes
  const unsigned char* data;  // zlib-compressed
  std::size_t packedSize;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace pv::host
