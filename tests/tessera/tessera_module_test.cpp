/*
 * Tests load(): the start-up lines it prints, the Redis settings it reads from the process
 * environment and from a .env file, how it parses integer settings, and the order of its failures.
 * A missing host module stops the load before any setting is read or anything is printed.
 * RedisEnvironment isolates the five Redis variables per test, and TesseraLoad supplies a host
 * with all required modules and captures what load prints. WorkingDirectoryWithEnvFile runs a load
 * from a scratch directory holding a .env file.
 */
#include "api/routers/tessera_module.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/core/errors.hpp"
#include "host/core/registry.hpp"
#include "host/http/responses.hpp"
#include "tessera_test_support.hpp"

namespace korvu::tessera {
namespace {

// Sets or unsets the Redis variables for one test and restores them after.
class RedisEnvironment {
  public:
    // Saves each variable, set or not, and then unsets it, so a test starts from the built-in
    // defaults unless it sets a value itself.
    RedisEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Puts back each saved value and unsets the variables that were unset before, including any
    // the test set.
    ~RedisEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    static constexpr const char* kNames[] = {"REDIS_HOST", "REDIS_PORT", "REDIS_DB",
                                             "REDIS_PASSWORD", "REDIS_USERNAME"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TesseraLoad : public ::testing::Test {
  protected:
    // Tests that create a RedisEnvironment afterwards unset the Redis variables this sets, so
    // their loads see only what the test sets.
    void SetUp() override {
        testing::use_service_environment();
        pool = host::Pool::create(loop.executor());
        h = testing::make_host(pool, loop.executor());
    }

    // Loads with stdout captured; `output` receives what was printed.
    std::shared_ptr<const Tessera> load_capturing(host::Host& with, std::string& output) {
        ::testing::internal::CaptureStdout();
        // The capture is ended on both paths, so output is filled even when load throws and no
        // capture stays open for the next one.
        try {
            auto t = load(with);
            output = ::testing::internal::GetCapturedStdout();
            return t;
        } catch (...) {
            output = ::testing::internal::GetCapturedStdout();
            throw;
        }
    }

    // Loading from `with` fails with a LoadError that names `missing`, before
    // anything is printed.
    void expect_load_error_naming(host::Host& with, const std::string& missing) {
        std::string output;
        // Only LoadError is caught; any other exception escapes and fails the test.
        try {
            load_capturing(with, output);
            ADD_FAILURE() << "loaded without " << missing;
        } catch (const host::LoadError& error) {
            EXPECT_NE(std::string(error.what()).find(missing), std::string::npos);
        }
        // Empty output shows the missing module was detected before any start-up line was printed.
        EXPECT_EQ(output, "");
    }

    host::Loop loop;
    std::shared_ptr<host::Pool> pool;
    host::Host h;
};

TEST_F(TesseraLoad, DefaultsAndTheFourStartUpLines) {
    RedisEnvironment env;
    std::string output;
    auto t = load_capturing(h, output);
    EXPECT_EQ(output,
              "\u2713 Binary Redis cache initialized (no UTF-8 decoding)\n"
              "  - Namespace: mvt_v8\n"
              "  - Redis: localhost:6379/0\n"
              "  - decode_responses: False (handles binary data)\n");
    // With every Redis variable unset, each setting takes its default, and the client is built
    // from the same values.
    EXPECT_EQ(t->redis_host, "localhost");
    EXPECT_EQ(t->redis_port, 6379);
    EXPECT_EQ(t->redis_db, 0);
    EXPECT_FALSE(t->redis_password);
    EXPECT_FALSE(t->redis_username);
    const host::RedisSettings& settings = t->redis_client->settings();
    EXPECT_EQ(settings.host, "localhost");
    EXPECT_EQ(settings.port, 6379);
    EXPECT_EQ(settings.db, 0);
    EXPECT_FALSE(settings.password);
    EXPECT_FALSE(settings.decode_responses);
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(5));
    EXPECT_EQ(settings.socket_timeout, std::chrono::seconds(5));
    // Nothing is sent to Redis at load.
    EXPECT_EQ(t->redis_client->open_connections(), 0u);

    ASSERT_TRUE(t->cache);
    EXPECT_EQ(t->cache->namespace_, "mvt_v8");
    EXPECT_EQ(t->cache->redis, t->redis_client);
    EXPECT_EQ(t->tessera.prefix(), "/gis");
    EXPECT_EQ(t->tessera.tags(), std::vector<std::string>{"GIS Tiles"});
    EXPECT_EQ(t->logger.name(), "korvu.tessera");
    EXPECT_EQ(t->LAYER_CONFIG, &layer_catalogue());
    EXPECT_FALSE(t->tessera.routes().empty());
}

TEST_F(TesseraLoad, ReadsTheRedisSettings) {
    RedisEnvironment env;
    env.set("REDIS_HOST", "cache.internal");
    // Surrounding blanks are trimmed and "+1_2" reads as 12 (a sign, then an underscore between
    // digits), as the expected start-up line shows.
    env.set("REDIS_PORT", " 6380 ");
    env.set("REDIS_DB", "+1_2");
    env.set("REDIS_PASSWORD", "s3cret-pw");
    env.set("REDIS_USERNAME", "");
    std::string output;
    auto t = load_capturing(h, output);
    EXPECT_NE(output.find("  - Redis: cache.internal:6380/12\n"), std::string::npos) << output;
    // The password reaches the client settings but never appears in what load prints.
    EXPECT_EQ(output.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(t->redis_password, std::optional<std::string>("s3cret-pw"));
    // Set to the empty text: the empty text, not none.
    EXPECT_EQ(t->redis_username, std::optional<std::string>(""));
    EXPECT_EQ(t->redis_client->settings().password, std::optional<std::string>("s3cret-pw"));
    EXPECT_EQ(t->redis_client->settings().username, std::optional<std::string>(""));
}

TEST_F(TesseraLoad, RefusesASettingThatIsNotAnInteger) {
    // Each value fails parsing: non-digits, empty text, a lone sign, inner blanks, a fraction, a
    // hex prefix, and underscores that lead, trail or are doubled.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"REDIS_PORT", "abc"}, {"REDIS_PORT", ""},     {"REDIS_PORT", "63 79"},
        {"REDIS_DB", "1.5"},   {"REDIS_DB", "_1"},     {"REDIS_DB", "1__0"},
        {"REDIS_DB", "1_"},    {"REDIS_PORT", "0x10"}, {"REDIS_PORT", "+"},
    };
    for (const auto& [name, value] : cases) {
        // A fresh RedisEnvironment per case restores the variable before the next case sets its
        // own.
        RedisEnvironment env;
        env.set(name, value);
        std::string output;
        EXPECT_THROW(load_capturing(h, output), host::InvalidValue) << name << "=" << value;
        // Settings are parsed before anything is printed, so a refused value leaves no output.
        EXPECT_EQ(output, "") << name << "=" << value;
    }
}

TEST(ParseIntSetting, AcceptsIntegerTexts) {
    const std::vector<std::pair<std::string, int>> cases{
        {"6379", 6379}, {" 6380 ", 6380}, {"\t7\n", 7}, {"+5", 5},
        {"-3", -3},     {"1_000", 1000},  {"007", 7},   {"-0", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_int_setting("REDIS_PORT", text), value) << text;
    }
    // A value beyond the int range is refused with InvalidValue.
    EXPECT_THROW(parse_int_setting("REDIS_PORT", "99999999999999999999"), host::InvalidValue);
}

TEST_F(TesseraLoad, MissingHostModuleStopsTheLoadFirst) {
    RedisEnvironment env;
    env.set("REDIS_PORT", "not-a-port");  // would fail later, at the settings
    host::Host without_utils;
    host::provide_database(without_utils, pool);
    host::provide_responses(without_utils);
    // REDIS_PORT is invalid, yet the error is a LoadError about the module rather than
    // InvalidValue, which shows bindings are checked before settings.
    expect_load_error_naming(without_utils, "helpers.utils");

    host::Host without_database;
    host::provide_responses(without_database);
    host::provide_utils(without_database);
    std::string output;
    EXPECT_THROW(load_capturing(without_database, output), host::LoadError);

    // The event loop the Redis client runs on is bound with the host services.
    host::Host without_runtime;
    host::provide_database(without_runtime, pool);
    host::provide_responses(without_runtime);
    host::provide_utils(without_runtime);
    expect_load_error_naming(without_runtime, "runtime");
}

// Runs with an environment file ".env" in a scratch working directory.
class WorkingDirectoryWithEnvFile {
  public:
    // The directory name includes the process id, so concurrent test processes use different
    // directories; the ofstream temporary is closed at the end of its statement, before the
    // working directory changes.
    explicit WorkingDirectoryWithEnvFile(const std::string& content)
        : previous_(std::filesystem::current_path()),
          dir_(std::filesystem::temp_directory_path() /
               ("korvu-t1-env-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / ".env") << content;
        std::filesystem::current_path(dir_);
    }
    ~WorkingDirectoryWithEnvFile() {
        // Leaves the scratch directory before removing it.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

  private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

TEST_F(TesseraLoad, EnvironmentFileFillsWhatTheProcessLeavesUnset) {
    RedisEnvironment env;
    env.set("REDIS_PORT", "7001");
    // REDIS_PORT differs between the process and the file; host and database come only from the
    // file.
    WorkingDirectoryWithEnvFile dir("REDIS_HOST=from-file\nREDIS_PORT=7002\nREDIS_DB=9\n");
    std::string output;
    auto t = load_capturing(h, output);
    EXPECT_EQ(t->redis_host, "from-file");
    EXPECT_EQ(t->redis_port, 7001);  // the process environment wins
    EXPECT_EQ(t->redis_db, 9);
    EXPECT_NE(output.find("  - Redis: from-file:7001/9\n"), std::string::npos) << output;
}

TEST_F(TesseraLoad, FailedBindingLeavesTheEnvironmentFileUnapplied) {
    RedisEnvironment env;
    WorkingDirectoryWithEnvFile dir("REDIS_HOST=from-file\n");
    host::Host without_utils;
    host::provide_database(without_utils, pool);
    host::provide_responses(without_utils);
    std::string output;
    EXPECT_THROW(load_capturing(without_utils, output), host::LoadError);
    // The file was never applied, because the load failed first at the missing utils module.
    EXPECT_EQ(std::getenv("REDIS_HOST"), nullptr);
}

}  // namespace
}  // namespace korvu::tessera
