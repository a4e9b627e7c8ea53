/*
 * Runs one read against several endpoints and decides whether the answers can be accepted.
 * settleCrossCheck collects an outcome per read, in the order given, and either throws or returns
 * the position of the first answer, which crossCheckedRead uses to pick the typed value. The
 * errors keep the individual answers and failures, so crossCheckFailureText can spell them out for
 * the trace.
 */
#include "app/chain/cross_check.hpp"

#include <algorithm>

#include "app/chain/parallel.hpp"

namespace pv::app {
namespace {

template <class T, class F>
std::string joined(const std::vector<T>& items, std::string_view sep, F f) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += f(items[i]);
  }
  return out;
}

std::string quorumMessage(std::size_t answered, std::size_t configured,
                          const std::vector<EndpointFailure>& failures) {
  std::string m = "Only " + std::to_string(answered) + " of " + std::to_string(configured) +
                  " RPC endpoints answered \xE2\x80\x94 not enough to cross-check";
  if (!failures.empty())
    m += ": " + joined(failures, ", ",
                       [](const EndpointFailure& f) { return f.endpoint + " (" + f.error + ")"; });
  return m;
}

// The read succeeded exactly when value is set; an empty string is still an answer.
struct Outcome {
  std::optional<std::string> value;
  std::string error;
};

}  // namespace

DivergingResultsError::DivergingResultsError(std::vector<DivergentAnswer> answers)
    : CrossCheckError("RPC endpoints returned diverging results", "DivergingResultsError"),
      answers_(std::move(answers)) {
  for (const auto& a : answers_) metaMessages.push_back(a.endpoint + "=" + a.value);
}

// The base class is initialised before the members, so the message is built before failures is
// moved from.
QuorumError::QuorumError(std::size_t answered, std::size_t configured,
                         std::vector<EndpointFailure> failures)
    : CrossCheckError(quorumMessage(answered, configured, failures), "QuorumError"),
      answered_(answered),
      configured_(configured),
      failures_(std::move(failures)) {}

std::string crossCheckFailureText(const std::exception& error) {
  if (auto* d = dynamic_cast<const DivergingResultsError*>(&error))
    return "diverging: " + joined(d->answers(), " | ", [](const DivergentAnswer& a) {
             return a.endpoint + "=" + a.value;
           });
  if (auto* q = dynamic_cast<const QuorumError*>(&error))
    return "quorum " + std::to_string(q->answered()) + "/" + std::to_string(q->configured()) +
           ": " + joined(q->failures(), " | ", [](const EndpointFailure& f) {
             return f.endpoint + ": " + f.error;
           });
  return error.what();
}

asio::awaitable<std::size_t> settleCrossCheck(std::vector<EndpointRead> reads) {
  // Sized up front, so each task writes only its own slot and no slot moves while reads are
  // running.
  auto outcomes = std::make_shared<std::vector<Outcome>>(reads.size());
  std::vector<ParallelTask> tasks;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // Each task catches its own exceptions, so a failing endpoint becomes an entry in its slot and
    // the other answers still count.
    tasks.push_back([outcomes, i, run = reads[i].run]() -> asio::awaitable<void> {
      try {
        (*outcomes)[i].value = co_await run();
      } catch (const std::exception& e) {
        (*outcomes)[i].error = e.what();
      } catch (...) {
        (*outcomes)[i].error = "unknown error";
      }
    });
  }
  co_await runAllSettled(std::move(tasks));

  std::vector<std::size_t> answered;
  std::vector<EndpointFailure> failures;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if ((*outcomes)[i].value)
      answered.push_back(i);
    else
      failures.push_back({reads[i].label, (*outcomes)[i].error});
  }
  // Comparing with the first answer is enough, since answers equal to it equal each other. There
  // is no majority vote: 7, 7 and 8 throw, and the error lists all three because nothing here
  // shows which is wrong.
  if (answered.size() > 1) {
    const std::string& first = *(*outcomes)[answered[0]].value;
    for (auto i : answered) {
      if (*(*outcomes)[i].value == first) continue;
      std::vector<DivergentAnswer> all;
      for (auto j : answered) all.push_back({reads[j].label, *(*outcomes)[j].value});
      throw DivergingResultsError(std::move(all));
    }
  }
  // One endpoint needs one answer, more need two: of three, two equal answers and a timeout pass,
  // while one answer and two timeouts throw. With no reads the quorum is 0, so the empty check is
  // what throws and keeps answered[0] valid.
  const std::size_t quorum = std::min<std::size_t>(2, reads.size());
  if (answered.size() < quorum || answered.empty())
    throw QuorumError(answered.size(), reads.size(), std::move(failures));
  co_return answered[0];
}

}  // namespace pv::app
