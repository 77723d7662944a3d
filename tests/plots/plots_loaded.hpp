#pragma once
// Loads the plan module once for the tests that need it, through a host that
// provides the logger module.
#include "api/helpers/plots_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"

namespace korvu::test {

inline const plots::Plots& plots_loaded() {
    static host::Host host = [] {
        host::Host h;
        host::provide_logger(h);
        return h;
    }();
    return *plots::load(host);  // the process keeps the loaded state
}

}  // namespace korvu::test
