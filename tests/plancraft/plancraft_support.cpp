/*
 * Implements the shared plan-suite helpers: one registers the host services that the plan
 * documents use and returns the loaded plots module, and the other captures what a shell command
 * writes to standard output.
 */
#include "plancraft_support.hpp"

#include <cstdio>
#include <utility>

#include "api/helpers/plots_module.hpp"
#include "api/services/plancraft_module.hpp"
#include "host/core/logger.hpp"
#include "host/core/registry.hpp"
#include "host/core/utils.hpp"
#include "host/data/repository.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"

namespace korvu::plancraft::testing {

std::shared_ptr<const plots::Plots> provide_plan_services(
    host::Host& host, std::shared_ptr<host::PdfRenderer> renderer) {
    host::provide_logger(host);
    host::provide_utils(host);
    host::provide_responses(host);
    host::provide_repository(host);
    host.provide("helpers.pdf", "renderer", std::move(renderer));
    auto drawing = plots::load(host);
    // generate_plot is registered bound to the same loaded module that is returned, so the caller
    // and the registry both work through one loaded plots module.
    host.provide("helpers.plots", "generate_plot", plots::bound_generate_plot(drawing));
    return drawing;
}

std::string command_output(const std::string& command) {
    // If popen fails, the pointer holds null, the loop never reads and the result is empty. pclose
    // runs only for a pipe that actually opened, when `pipe` leaves scope.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string out;
    char buf[4096];
    // fgets reads at most 4095 characters per call, so a longer line arrives in several pieces.
    // Each piece is appended in order, which leaves the text unchanged.
    while (pipe && std::fgets(buf, sizeof buf, pipe.get())) {
        out += buf;
    }
    return out;
}

}  // namespace korvu::plancraft::testing
