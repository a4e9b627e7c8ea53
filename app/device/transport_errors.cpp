/*
 * Turns a two-byte Ledger status word into a symbolic name, a readable message and a typed error.
 * statusMessage prefers the sentence from wording and falls back to the name from statusName, and
 * TransportStatusError stores both the message and the name next to the code.
 */
#include "app/device/transport_errors.hpp"

#include <cstdio>
#include <utility>

namespace pv::device {
namespace {

struct Named {
  std::uint16_t code;
  const char* name;
};

// Ledger's status-code list. Only a few of these drive behaviour; the rest name a status in
// messages so that a support reader sees what the device said.
constexpr Named kNames[] = {
    {0x9804, "ACCESS_CONDITION_NOT_FULFILLED"},
    {0x9484, "ALGORITHM_NOT_SUPPORTED"},
    {0x6E00, "CLA_NOT_SUPPORTED"},
    {0x6E01, "CLA_NOT_SUPPORTED_BOOTLOADER"},
    {0x9840, "CODE_BLOCKED"},
    {0x9802, "CODE_NOT_INITIALIZED"},
    {0x6981, "COMMAND_INCOMPATIBLE_FILE_STRUCTURE"},
    {0x6985, "CONDITIONS_OF_USE_NOT_SATISFIED"},
    {0x9810, "CONTRADICTION_INVALIDATION"},
    {0x9808, "CONTRADICTION_SECRET_CODE_STATUS"},
    {0x662F, "DEVICE_IN_RECOVERY_MODE"},
    {0x662E, "CUSTOM_IMAGE_EMPTY"},
    {0x6A89, "FILE_ALREADY_EXISTS"},
    {0x9404, "FILE_NOT_FOUND"},
    {0x6300, "GP_AUTH_FAILED"},
    {0x6FAA, "HALTED"},
    {0x9408, "INCONSISTENT_FILE"},
    {0x6A80, "INCORRECT_DATA"},
    {0x6700, "INCORRECT_LENGTH"},
    {0x6B00, "INCORRECT_P1_P2"},
    {0x6D00, "INS_NOT_SUPPORTED"},
    {0x6D07, "DEVICE_NOT_ONBOARDED"},
    {0x6611, "DEVICE_NOT_ONBOARDED_2"},
    {0x9485, "INVALID_KCV"},
    {0x9402, "INVALID_OFFSET"},
    {0x6F42, "LICENSING"},
    {0x5515, "LOCKED_DEVICE"},
    {0x9850, "MAX_VALUE_REACHED"},
    {0x9240, "MEMORY_PROBLEM"},
    {0x6800, "MISSING_CRITICAL_PARAMETER"},
    {0x9400, "NO_EF_SELECTED"},
    {0x6A84, "NOT_ENOUGH_MEMORY_SPACE"},
    {0x9000, "OK"},
    {0x63C0, "PIN_REMAINING_ATTEMPTS"},
    {0x6A88, "REFERENCED_DATA_NOT_FOUND"},
    {0x6982, "SECURITY_STATUS_NOT_SATISFIED"},
    {0x6F00, "TECHNICAL_PROBLEM"},
    {0x5102, "NOT_ENOUGH_SPACE"},
    {0x5123, "APP_NOT_FOUND_OR_INVALID_CONTEXT"},
    {0x670A, "INVALID_APP_NAME_LENGTH"},
    {0x5419, "GEN_AES_KEY_FAILED"},
    {0x541A, "INTERNAL_CRYPTO_OPERATION_FAILED"},
    {0x541B, "INTERNAL_COMPUTE_AES_CMAC_FAILED"},
    {0x541C, "ENCRYPT_APP_STORAGE_FAILED"},
    {0x6642, "INVALID_BACKUP_STATE"},
    {0x5502, "PIN_NOT_SET"},
    {0x6733, "INVALID_BACKUP_LENGTH"},
    {0x6643, "INVALID_RESTORE_STATE"},
    {0x6734, "INVALID_CHUNK_LENGTH"},
    {0x684A, "INVALID_BACKUP_HEADER"},
    {0x6D02, "UNKNOWN_APDU"},
    {0x5501, "USER_REFUSED_ON_DEVICE"},
    {0xB007, "SW_BAD_STATE"},
};

// Returns null when there is no sentence for the status, which tells statusMessage to use the
// symbolic name instead.
const char* wording(std::uint16_t status) {
  switch (status) {
    case 0x6700:
      return "Incorrect length";
    case 0x6800:
      return "Missing critical parameter";
    case 0x6982:
      return "Security not satisfied (dongle locked or have invalid access rights)";
    case 0x6985:
      return "Condition of use not satisfied (denied by the user?)";
    case 0x6A80:
      return "Invalid data received";
    case 0x6B00:
      return "Invalid parameter received";
    case 0x5515:
      return "Locked device";
    case 0xB007:
      return "Unexpected state on the device";
    default:
      break;
  }
  // Covers the whole 0x6Fxx block, including codes that have a name: 0x6F42 reads "Internal error,
  // please report" in the message, while statusName still gives LICENSING.
  if (status >= 0x6F00 && status <= 0x6FFF) return "Internal error, please report";
  return nullptr;
}

}  // namespace

std::string statusName(std::uint16_t status) {
  // The match is exact, with no masking of low digits: 0x63C0 gives PIN_REMAINING_ATTEMPTS, but
  // 0x63C2 gives UNKNOWN_ERROR.
  for (const auto& n : kNames)
    if (n.code == status) return n.name;
  return "UNKNOWN_ERROR";
}

std::string statusMessage(std::uint16_t status) {
  const char* text = wording(status);
  // A 16-bit value needs at most four hex digits and the terminator, so eight bytes suffice.
  // Leading zeros are not printed.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
  // 0x5515 becomes "Ledger device: Locked device (0x5515)"; 0x6D00 has no sentence and becomes
  // "Ledger device: INS_NOT_SUPPORTED (0x6d00)".
  return "Ledger device: " + (text ? std::string(text) : statusName(status)) + " (0x" + hex + ")";
}

// The separate error name lets a handler tell a locked device from other refusals without parsing
// the message. statusText_ holds the symbolic name, not the sentence.
TransportStatusError::TransportStatusError(std::uint16_t status)
    : Error(statusMessage(status), status == 0x5515 ? "LockedDeviceError" : "TransportStatusError"),
      statusCode_(status),
      statusText_(statusName(status)) {}

}  // namespace pv::device
