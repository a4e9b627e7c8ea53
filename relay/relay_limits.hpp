#pragma once
// What one relay keeps and accepts. Clients tolerate every cap: they merge whatever copies they
// find and push their open proposals again after each restart.

#include <chrono>
#include <cstddef>

namespace pv::relay {

struct RelayLimits {
  // An exchange document is a few KiB; a TRON or Squads one with many signatures stays far below.
  std::size_t maxBodyBytes = 256 * 1024;
  // Every approval makes a new document for the same proposal; older ones only matter while a
  // cosigner who has not seen the newer one still merges.
  std::size_t maxPerProposal = 16;
  // Bounds the answer every cosigner downloads every 30 seconds.
  std::size_t maxPerMailbox = 500;
  // Counted from the last time anyone posted the envelope.
  std::chrono::hours retention = std::chrono::days(30);
  // Connection tests leave one envelope in a mailbox nobody reads again.
  std::chrono::minutes probeRetention{60};
};

}  // namespace pv::relay
