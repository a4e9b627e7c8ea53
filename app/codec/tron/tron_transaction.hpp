#pragma once
// TRON `Transaction.raw`: the node's JSON `raw_data` to the exact protocol-buffer bytes the node
// and tronweb produce (their SHA-256 is the transaction id), and back.
//
// Supported contracts: TransferContract, TriggerSmartContract, AccountPermissionUpdateContract.
// Anything else, and any field or JSON member not listed for a message, is refused: a field we
// dropped would change what the signed bytes say.

#include <nlohmann/json_fwd.hpp>

#include "app/codec/bytes.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

// `visible` selects the node's text form: false (the default) has hex addresses ("41…") and a
// hex memo; true has base58 addresses and a UTF-8 memo. Addresses are accepted in either form
// whatever `visible` says.
Bytes encodeTronRawData(const nlohmann::json& rawData, bool visible = false);

// Refuses anything that would not encode back to the same bytes: unknown fields or contract
// types, fields out of order or repeated, explicitly encoded default values.
nlohmann::json decodeTronRawData(ByteView raw, bool visible = false);

Hash256 tronTxId(ByteView raw);

}  // namespace pv::codec
