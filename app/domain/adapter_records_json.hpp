#pragma once
// JSON forms of the adapter records, for the page API and for scripted tests. Byte strings
// are 0x-hex, the typed data is an embedded object, deltas are tagged integers.

#include <nlohmann/json_fwd.hpp>

#include "app/domain/adapter_records.hpp"

namespace pv::domain {

nlohmann::ordered_json signingRequestToJson(const SigningRequest& request);
SigningRequest signingRequestFromJson(const nlohmann::ordered_json& value);

nlohmann::ordered_json signedResultToJson(const SignedResult& signed_);
SignedResult signedResultFromJson(const nlohmann::ordered_json& value);

nlohmann::ordered_json simulationResultToJson(const SimulationResult& result);
SimulationResult simulationResultFromJson(const nlohmann::ordered_json& value);

nlohmann::ordered_json queueInfoToJson(const QueueInfo& info);
QueueInfo queueInfoFromJson(const nlohmann::ordered_json& value);

}  // namespace pv::domain
