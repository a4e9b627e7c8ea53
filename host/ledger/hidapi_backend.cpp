// hidapi (hidraw) behind the transport's HID interface.

#include <hidapi.h>

#include <cwchar>
#include <mutex>

#include "base/error.hpp"
#include "host/ledger/hid_backend.hpp"

namespace pv::host {
namespace {

// hidapi keeps its last error per thread of nobody: enumeration, open and the global error
// text share state, so they go through one lock.
std::mutex& libraryMutex() {
  static std::mutex m;
  return m;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// hidapi hands out wide strings; a code point that is no Unicode scalar makes it invalid.
std::optional<std::string> fromWide(const wchar_t* text) {
  if (!text) return std::nullopt;
  std::string out;
  for (const wchar_t* p = text; *p; ++p) {
    const auto c = static_cast<char32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    appendUtf8(out, c);
  }
  return out;
}

std::string libraryError(hid_device* device) {
  auto text = fromWide(hid_error(device));
  return text ? *text : "hidapi error";
}

void initialise() {
  if (hid_init() != 0) throw Error(libraryError(nullptr));
}

class HidapiHandle : public HidHandle {
 public:
  explicit HidapiHandle(hid_device* device) : device_(device) {}
  ~HidapiHandle() override { hid_close(device_); }
  void setBlocking(bool blocking) override { hid_set_nonblocking(device_, blocking ? 0 : 1); }
  int write(std::span<const std::uint8_t> report) override {
    return hid_write(device_, report.data(), report.size());
  }
  int read(std::span<std::uint8_t> buffer, int timeoutMs) override {
    return hid_read_timeout(device_, buffer.data(), buffer.size(), timeoutMs);
  }

 private:
  hid_device* device_;
};

class HidapiBackend : public HidBackend {
 public:
  std::vector<HidInterfaceInfo> enumerate() override {
    std::lock_guard lock(libraryMutex());
    initialise();
    std::vector<HidInterfaceInfo> out;
    // NULL is also what an empty system gives: no devices, not a failure.
    hid_device_info* list = hid_enumerate(0, 0);
    for (auto* d = list; d; d = d->next) {
      HidInterfaceInfo info;
      info.path = d->path ? d->path : "";
      info.vendorId = d->vendor_id;
      info.productId = d->product_id;
      info.usagePage = d->usage_page;
      info.product = fromWide(d->product_string);
      out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
  }

  std::unique_ptr<HidHandle> open(const std::string& path) override {
    std::lock_guard lock(libraryMutex());
    initialise();
    hid_device* device = hid_open_path(path.c_str());
    if (!device) throw Error(libraryError(nullptr));
    return std::make_unique<HidapiHandle>(device);
  }
};

}  // namespace

std::shared_ptr<HidBackend> makeHidapiBackend() {
  return std::make_shared<HidapiBackend>();
}

}  // namespace pv::host
