#pragma once
// The user's whole document as one encrypted file, with its key in the credential store.
// Adopts a file and key left by installations under the older application identifiers.

#include <filesystem>
#include <string>

#include "host/store/blob.hpp"
#include "host/store/credential_store.hpp"

namespace pv::host {

inline constexpr char kAppId[] = "local.pellam.vault";
inline constexpr char kKeyAccount[] = "storage-encryption-key";
inline constexpr char kLegacyKeyService[] = "local.pellampay.pellamvault";

// $XDG_DATA_HOME, else $HOME/.local/share: the folder that holds each identifier's data folder.
std::filesystem::path applicationDataRoot();

class EncryptedStorage {
 public:
  EncryptedStorage(CredentialStore& credentials, std::filesystem::path dataRoot)
      : credentials_(credentials), dataRoot_(std::move(dataRoot)) {}

  std::string load();                     // "{}" when there is no file yet; creates no key then
  void save(const std::string& document);  // atomic: the old or the new file, never a mix

  std::filesystem::path blobPath();  // creates the folder; adopts the newest legacy file
  StorageKey encryptionKey();        // creates or migrates the credential entry
  static StorageKey decodeKey(const std::string& text);

 private:
  CredentialStore& credentials_;
  std::filesystem::path dataRoot_;
};

}  // namespace pv::host
