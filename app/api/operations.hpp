#pragma once
// The page API's operations, one function per area; each area lives in its own file.

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pv::app {
class Invoker;
class NetworkServices;
class VaultDesk;
class Tracer;
class LockController;
class PersistedState;
class LocalStore;
}  // namespace pv::app

namespace pv::device {
class DeviceSession;
class DeviceSupervisor;
struct CurrentDevice;
struct Notice;
}  // namespace pv::device

namespace pv::domain {
class ChainAdapters;
class NetworkTable;
struct Proposal;
struct Vault;
}

namespace pv::api {
class PageApi;

// app.version, app.profile, app.trace, app.openUrl, app.ready
void registerAppOperations(PageApi& api, app::Invoker& invoker, app::Tracer& tracer, bool sandbox);

// lock.state, lock.activity, lock.unlock
void registerLockOperations(PageApi& api, app::LockController& lock);

// storage.state, addressBook.list, tokens.custom
void registerStorageOperations(PageApi& api, app::PersistedState& state);

// settings.language, settings.setLanguage
void registerSettingsOperations(PageApi& api, app::LocalStore& local);

// vaults.list, vaults.lookup, vaults.import, vaults.rename, vaults.remove, vaults.lastShown,
// vaults.show, vaults.prepareSignerChange, vaults.receive, vaults.balances
void registerVaultOperations(PageApi& api, app::VaultDesk& desk, domain::ChainAdapters& adapters,
                             app::NetworkServices& network, app::Tracer& trace);

// proposals.list, proposals.discard, proposals.export, proposals.import, proposals.sync,
// proposals.syncState, proposals.cancel, proposals.signerChange
void registerProposalOperations(PageApi& api, app::VaultDesk& desk, app::NetworkServices& network);

// devices.list (both transports at once), devices.usb, devices.scan, devices.known,
// devices.current, devices.connect, devices.disconnect, devices.forget, devices.quickConnect,
// devices.address (the family's account, confirmed on the device)
void registerDeviceOperations(PageApi& api, app::Invoker& invoker, app::PersistedState& state,
                              device::DeviceSession& devices, device::DeviceSupervisor& supervisor);

// Snapshots carried by the state.lock and state.storage events.
nlohmann::json lockView(const app::LockController& lock);
nlohmann::json storageView(const app::PersistedState& state);
// The current device as the state.device event carries it (null when none), and a device
// notice as the notice event carries it: {kind: ok|error|info, key?, params?, prefix, text}.
nlohmann::json deviceView(const std::shared_ptr<const device::CurrentDevice>& current);
nlohmann::json noticeView(const device::Notice& notice);
// The custom tokens as the state.tokens event carries them (unreadable entries left out).
nlohmann::json customTokensView(const app::PersistedState& state);
// The vault list as the state.vaults event carries it (in the user's order).
nlohmann::json vaultsView(const std::vector<domain::Vault>& vaults);
// Every vault's queue and history in display order, as the state.proposals event carries them.
nlohmann::json proposalsView(const std::vector<domain::Vault>& vaults,
                             const std::vector<domain::Proposal>& proposals,
                             const domain::NetworkTable& networks);

}  // namespace pv::api
