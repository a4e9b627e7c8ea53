#pragma once
// Operation tables of the page API, one function per area.

#include <functional>

namespace pv::app {
class Invoker;
class Tracer;
}  // namespace pv::app

namespace pv::api {
class PageApi;

// app.version, app.trace, app.openUrl, app.ready
void registerAppOperations(PageApi& api, app::Invoker& invoker, app::Tracer& tracer,
                           std::function<void()> pageReady);

}  // namespace pv::api
