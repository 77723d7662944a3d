#pragma once
// The fallback path: one browser run per document with --print-to-pdf, used
// when the kept-alive instance cannot be started or fails mid-document.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "host/pdf/process_groups.hpp"

namespace korvu::host::pdf {

// Writes `html` to a private temporary folder behind a policy that allows no
// scripts and no requests, prints it and answers the PDF bytes. The process
// exit is awaited without blocking; cancelling the wait kills the browser.
// The browser's process group is listed in `groups` while it runs, when given.
// Throws host::Error when the browser fails or writes no PDF.
boost::asio::awaitable<std::string> print_one_shot(const std::string& executable,
                                                   const std::string& html,
                                                   std::shared_ptr<ProcessGroups> groups = {});

}  // namespace korvu::host::pdf
