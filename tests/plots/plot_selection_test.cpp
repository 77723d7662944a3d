/*
 * Checks select_target, which walks the plot records in order and returns the first whose named
 * field equals the id by JSON value. When none matches, it throws ParcelNotFoundError naming the
 * id in its text form.
 */
#include "api/helpers/plot_selection.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/helpers/plot_records.hpp"

namespace korvu::plots {
namespace {
namespace json = boost::json;

TEST(TargetSelection, FirstMatchByValueEquality) {
    const auto plots = json::parse(R"([{"id": 41, "n": "a"}, {"id": 42.0, "n": "b"},
                                       {"id": 42, "n": "c"}])")
                           .as_array();
    // 42 equals 42.0, so record b comes first and wins over the exact integer match c.
    EXPECT_EQ(select_target(plots, 42, "id").at("n"), "b");
    EXPECT_EQ(select_target(plots, 41.0, "id").at("n"), "a");
}

TEST(TargetSelection, NotFoundMessageUsesTheTextForm) {
    const auto plots = json::parse(R"([{"id": 42}])").as_array();
    struct Case {
        json::value id;
        json::array data;
        const char* message;
    };
    // The message writes the id bare, so the text 42 reads like the number. Doubles keep their .0
    // and null reads None.
    const Case cases[] = {
        {"42", plots, "Parcel with id=42 not found."},  // a text never equals a number
        {43.0, plots, "Parcel with id=43.0 not found."},
        {42, {}, "Parcel with id=42 not found."},
        {nullptr, plots, "Parcel with id=None not found."},
    };
    for (const auto& c : cases) {
        try {
            select_target(c.data, c.id, "id");
            ADD_FAILURE() << "found " << c.message;
        } catch (const ParcelNotFoundError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TargetSelection, RecordWithoutTheFieldBeforeTheMatchIsAMissingKey) {
    const auto plots = json::parse(R"([{"id": 1}, {"name": "x"}, {"id": 42}])").as_array();
    // The record without id comes before the match, so its lookup throws first.
    EXPECT_THROW(select_target(plots, 42, "id"), MissingKeyError);
    // The walk stops at the first match, so a later record is not read here.
    EXPECT_NO_THROW(select_target(plots, 1, "id"));
    EXPECT_THROW(select_target(plots, 1, "parcel_number"), MissingKeyError);
}

}  // namespace
}  // namespace korvu::plots
