// What of the server's environment reaches the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/pdf/browser_command.hpp"

namespace {

using korvu::host::pdf::browser_environment;

// Builds the browser's environment from a parent list with the profile directory fixed, so every
// expected HOME entry is HOME=/tmp/korvu-pdf-profile.
std::vector<std::string> environment_of(std::vector<const char*> parent) {
    // The list is handed over as a null-terminated array in the shape of the process environment,
    // so the terminator goes in before data() is taken.
    parent.push_back(nullptr);
    return browser_environment(parent.data(), "/tmp/korvu-pdf-profile");
}

bool contains(const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
}

// Kept entries come out in the parent's order, with HOME replaced by the profile and put last;
// PATHOLOGICAL is dropped because only the name PATH itself counts, and NOEQUALS has no name=value
// form.
TEST(BrowserEnvironment, PassesOnlyPathLocaleAndFontSettings) {
    const auto env = environment_of({
        "PATH=/opt/bin:/usr/bin",
        "HOME=/home/korvu",
        "LANG=en_GB.UTF-8",
        "LC_ALL=C.UTF-8",
        "LC_NUMERIC=de_DE.UTF-8",
        "LANGUAGE=en",
        "TZ=Africa/Lagos",
        "FONTCONFIG_FILE=/etc/korvu/fonts.conf",
        "FONTCONFIG_PATH=/etc/fonts",
        "REDIS_PASSWORD=secret",
        "REDIS_HOST=127.0.0.1",
        "PGPASSWORD=secret",
        "PGHOST=db",
        "PGUSER=korvu",
        "DATABASE_URL=postgresql://korvu:secret@db/korvu",
        "PATHOLOGICAL=1",
        "LD_PRELOAD=/tmp/x.so",
        "NOEQUALS",
    });
    const std::vector<std::string> expected{
        "PATH=/opt/bin:/usr/bin",
        "LANG=en_GB.UTF-8",
        "LC_ALL=C.UTF-8",
        "LC_NUMERIC=de_DE.UTF-8",
        "LANGUAGE=en",
        "TZ=Africa/Lagos",
        "FONTCONFIG_FILE=/etc/korvu/fonts.conf",
        "FONTCONFIG_PATH=/etc/fonts",
        "HOME=/tmp/korvu-pdf-profile",
    };
    EXPECT_EQ(env, expected);
}

// With no PATH in the parent a default search path is supplied, and the size check of 2 proves
// that nothing else got through.
TEST(BrowserEnvironment, GivesASearchPathWhenTheServerHasNone) {
    const auto env = environment_of({"PGPASSWORD=secret"});
    EXPECT_TRUE(contains(env, "PATH=/usr/local/bin:/usr/bin:/bin"));
    EXPECT_TRUE(contains(env, "HOME=/tmp/korvu-pdf-profile"));
    EXPECT_EQ(env.size(), 2u);
}

}  // namespace
