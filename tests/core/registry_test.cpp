/*
 * Checks the Host registry: a service provided under a module and a name comes back through
 * require with its stored type, and every failed lookup raises LoadError.
 */
#include "host/core/registry.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace korvu::host {
namespace {

TEST(Registry, BindsProvidedServicesAndNamesWhatIsMissing) {
    Host host;
    host.provide("helpers.utils", "twice", std::function<int(int)>([](int v) { return 2 * v; }));
    EXPECT_EQ(host.require<std::function<int(int)>>("helpers.utils", "twice")(4), 8);

    try {
        host.require<int>("database", "get_db");
        FAIL() << "expected a load error";
    } catch (const LoadError& e) {
        // The message names only the missing module, not the member that was asked for.
        EXPECT_STREQ(e.what(), "No module named 'database'");
    }
    EXPECT_THROW(host.require<int>("helpers.utils", "thrice"), LoadError);
    EXPECT_THROW(host.require<int>("helpers.utils", "twice"), LoadError);  // wrong type
}

}  // namespace
}  // namespace korvu::host
