// Saves ever larger documents as fast as it can, until it is killed.

#include <cstdio>
#include <cstdlib>

#include "host/store/encrypted_storage.hpp"
#include "tests/host/store/crash_docs.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto keychain = pv::host::makeSecretServiceStore();
  pv::host::EncryptedStorage storage(*keychain, argv[1]);
  for (long i = std::atol(argv[2]);; ++i) {
    storage.save(pv::test::crashDocument(i));
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
}
