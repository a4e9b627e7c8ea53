/*
 * Turns a dictionary key and its parameters into a finished English sentence. The table is
 * searched for the key, then each parameter's placeholder is replaced in the text found. The
 * function keeps no state and has no failure result of its own: an unknown key simply becomes the
 * text.
 */
#include "app/device/device_texts.hpp"

namespace pv::device {
namespace {

// Both views point at string literals, which live as long as the program, so the table owns no
// memory.
struct Entry {
  std::string_view key;
  std::string_view text;
};

// A name in braces must match the parameter name the caller passes, letter for letter. Keys are
// unique here; the search does not stop at a match, so with a duplicate the later entry would win.
constexpr Entry kTexts[] = {
    {"executionReverted",
     "The network rejected this transaction ({tx}…). Nothing moved. Check the explorer for the "
     "reason — the queue will show whether this proposal can be retried."},
    {"appNotInstalled",
     "The {app} app is not installed on this Ledger — install it from Ledger Wallet (My Ledger), "
     "then retry"},
    {"openChainApp", "Open the {app} app on your Ledger, then retry"},
    {"deviceLockedErr", "Ledger is locked — unlock it and retry"},
    {"eip712ContextStuck",
     "The Ethereum app was still holding an unfinished signing session. It has been restarted — "
     "approve again."},
    {"alreadyVoted",
     "This device's account has already voted on this proposal. Each signer votes once."},
    {"proposalNotOpen",
     "This proposal is no longer open for votes — refresh to see its current state."},
    {"multipleLedgers",
     "More than one Ledger is reachable. Two Ledgers of the same model cannot be told apart by "
     "the connection alone, so picking one would be a guess. Disconnect the one you are not using "
     "— unplug it, or take it out of Bluetooth range — or pick the one you want on the Devices "
     "page, then retry."},
    {"tronSignByHash",
     "Turn on \"Blind signing\" in the Tron app settings on your device, then retry. This "
     "permission update cannot be sent for field-by-field review, so the device shows its "
     "transaction hash instead — compare it with the one above."},
    {"tronCustomContract",
     "The Tron app does not recognise this contract call, so it needs \"Custom contracts\" "
     "enabled in its settings on the device. Verify the token contract above before allowing "
     "it."},
    {"blindSigningRequired",
     "The device cannot show this signature field by field: a Safe you deployed yourself has no "
     "clear-signing description, so there is nothing for it to display. Turn on Blind signing in "
     "the Ethereum app's settings, then check that the hash on the device matches the Safe tx "
     "hash above before approving."},
    {"signSessionLost",
     "The connection to the device was re-established while the request was being sent, so the "
     "device dropped it. Keep the Ledger awake and close by, then approve again."},
    {"exchangeTimeout",
     "Ledger exchange timed out — reconnect the device on the Devices page and retry. The "
     "transaction was NOT broadcast unless a hash was shown."},
    {"wakeDeviceErr",
     "Cannot reach the Ledger — wake it (tap the screen) and enter the PIN, then retry. On USB, "
     "also check the cable."},
    {"userRejected", "Rejected on the device"},
    {"insufficientGas",
     "Not enough native coin to pay gas — nothing was broadcast. Fund the connected Ledger "
     "address and retry."},
    {"connectionLost", "Ledger connection lost"},
    {"bleRestored", "Bluetooth link restored — Ledger reconnected."},
    {"ledgerConnected", "Ledger connected"},
    {"noDevicesFound", "No Ledger devices found"},
};

}  // namespace

// For "openChainApp" with app = "Tron" the result is "Open the Tron app on your Ledger, then
// retry". A placeholder that has no parameter stays in the text with its braces.
std::string englishText(std::string_view key, const TextParams& params) {
  // Starting from the key itself gives the fallback without a separate branch.
  std::string text(key);
  for (const auto& e : kTexts)
    if (e.key == key) text = e.text;
  for (const auto& [name, value] : params) {
    const std::string placeholder = "{" + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own placeholder,
    // such as "{app}" for app, is not expanded again and the loop ends. Parameters are applied in
    // order, so a later one can still fill a placeholder brought in by an earlier value.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace pv::device
