/*
 * Keeps one encrypted document in the application's data folder and its key in the credential
 * store. load and save both go through blobPath, which also creates the folder and takes over an
 * older blob, and through encryptionKey, which finds, copies or creates the key. Writes go to a
 * temporary file that is renamed over the real one, so a reader meets either the old document or
 * the new one.
 */
#include "host/store/encrypted_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/error.hpp"
#include "host/store/base64.hpp"

namespace pv::host {
namespace {

namespace fs = std::filesystem;

constexpr char kBlobName[] = "pellamvault.dat";
// Sits in the same folder as the blob, because a rename is atomic only within one filesystem.
constexpr char kTempName[] = "pellamvault.dat.tmp";
// Older identifiers, in the order a tie on modification time is settled (later wins).
constexpr const char* kLegacyIds[] = {"local.devbuild.vaulttest", "local.pellampay.pellamvault"};

// The default argument reads errno at the call, so call this before anything else can change it.
[[noreturn]] void osFailure(int err = errno) { throw CommandError(std::strerror(err)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // A write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
    // remaining 6.
    const auto n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      osFailure();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Flushes a folder's entry table, so a rename inside it survives a power loss.
void syncFolder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failure is ignored on purpose: the rename has already happened, and only its durability is at
  // stake.
  if (dir.get() >= 0) ::fsync(dir.get());
}

// Writes `bytes` to `temp`, flushes it, and renames it over `target`.
void replaceAtomically(const fs::path& temp, const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  {
    // Truncation clears what an interrupted write may have left. The mode lets only the owner read
    // and write a newly created file.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) osFailure();
    writeAll(fd.get(), bytes.data(), bytes.size());
    // The data must be on disk before the rename; otherwise a power loss could leave the real name
    // pointing at an incomplete file.
    if (::fsync(fd.get()) != 0) osFailure();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) osFailure();
  syncFolder(target.parent_path());
}

std::vector<std::uint8_t> readFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) osFailure();
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  for (;;) {
    const auto n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      osFailure();
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool hasMetadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void adoptLegacyBlob(const fs::path& folder, const fs::path& blob) {
  const fs::path parent = folder.parent_path();
  std::optional<fs::path> chosen;
  struct timespec newest {};
  for (const char* id : kLegacyIds) {
    const auto candidate = parent / id / kBlobName;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    const auto t = st.st_mtim;
    // The comparison accepts equal times, so with identical seconds and nanoseconds the later
    // entry in the list replaces the earlier one.
    if (!chosen || t.tv_sec > newest.tv_sec || (t.tv_sec == newest.tv_sec && t.tv_nsec >= newest.tv_nsec)) {
      chosen = candidate;
      newest = t;
    }
  }
  if (!chosen) return;
  try {
    // The bytes are copied still encrypted, so they open only with the key they were sealed with.
    replaceAtomically(folder / kTempName, blob, readFile(*chosen));
  } catch (const std::exception&) {
    // Adoption is best effort; the legacy file stays where it is either way.
  }
}

}  // namespace

fs::path applicationDataRoot() {
  // An empty variable counts as unset, here and for HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw CommandError("cannot find the home folder (HOME is not set)");
  return fs::path(home) / ".local" / "share";
}

// Not a plain getter: the folder has to exist before adoption can write into it, and adoption runs
// only while there is no current blob.
fs::path EncryptedStorage::blobPath() {
  const fs::path folder = dataRoot_ / kAppId;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CommandError(ec.message());
  const fs::path blob = folder / kBlobName;
  if (!hasMetadata(blob)) adoptLegacyBlob(folder, blob);
  return blob;
}

StorageKey EncryptedStorage::decodeKey(const std::string& text) {
  const auto bytes = base64Decode(text);
  // AES-256 needs exactly 32 bytes.
  if (bytes.size() != 32) throw CommandError("stored key has wrong length");
  StorageKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Looks for the current key, then the legacy one, and makes a random key only if both are absent.
// A store failure throws, so it is never mistaken for a missing key.
StorageKey EncryptedStorage::encryptionKey() {
  if (auto current = credentials_.read(kAppId, kKeyAccount)) return decodeKey(*current);
  std::string candidate;
  if (auto legacy = credentials_.read(kLegacyKeyService, kKeyAccount)) {
    decodeKey(*legacy);  // a broken legacy key is reported, never copied
    // The old text is taken over unchanged, so a blob sealed with that key can still be opened.
    candidate = *legacy;
  } else {
    std::vector<std::uint8_t> fresh(32);
    secureRandom(fresh.data(), fresh.size());
    candidate = base64Encode(fresh);
  }
  // Stored before it is returned: if the write throws, nothing gets sealed with a key that was
  // never kept.
  credentials_.write(kAppId, kKeyAccount, candidate);
  return decodeKey(candidate);
}

std::string EncryptedStorage::load() {
  const auto blob = blobPath();
  // With no blob there is nothing to decrypt, so a first start gets an empty JSON object without
  // asking for a key.
  if (!hasMetadata(blob)) return "{}";
  const auto bytes = readFile(blob);
  const auto key = encryptionKey();
  return openDocument(key, bytes);
}

void EncryptedStorage::save(const std::string& document) {
  // Getting the key and sealing come first, so a failure in either leaves the stored blob as it
  // was.
  const auto key = encryptionKey();
  const auto sealed = sealDocument(key, document);
  const auto blob = blobPath();
  replaceAtomically(blob.parent_path() / kTempName, blob, sealed);
}

}  // namespace pv::host
