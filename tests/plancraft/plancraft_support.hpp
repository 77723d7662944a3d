#pragma once
// Shared pieces of the plan document suite: running a coroutine to its end,
// the host services the documents need, throwaway cadastre databases for
// hand-made rows and the output of the tools that read the PDFs.
#include <memory>
#include <string>

#include "tests/support/run_to_end.hpp"
#include "tests/support/throwaway_database.hpp"

namespace korvu::host {
class Host;
class PdfRenderer;
}  // namespace korvu::host

namespace korvu::plots {
struct Plots;
}  // namespace korvu::plots

namespace korvu::plancraft::testing {

using korvu::testing::run;
using korvu::testing::Schema;
using korvu::testing::ThrowawayDatabase;

// Registers in `host` what the plan documents use, as korvu-server does: the
// logger, utils, responses and repository helpers, `renderer` as the PDF
// renderer and the plot drawing. Answers the loaded plots module (its
// projection is what the plan routes draw boxes in).
std::shared_ptr<const plots::Plots> provide_plan_services(
    host::Host& host, std::shared_ptr<host::PdfRenderer> renderer);

// What the shell command `command` writes to its standard output.
std::string command_output(const std::string& command);

}  // namespace korvu::plancraft::testing
