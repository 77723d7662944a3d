/*
 * Checks layers_data, the JSON body of the layer-list route. The tests cover the key order at top
 * level and per layer, one entry per catalogue layer in catalogue order, the fixed usage guide,
 * catalogue fields copied with their SQL quotes, and endpoint templates built from the layer name.
 * They also check that each call returns its own independent object.
 */
#include "api/routers/layer_list.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

namespace korvu::tessera {
namespace {
namespace json = boost::json;

// Joins the member keys in stored order, each followed by a comma, so one string comparison checks
// both the set and the order: {a:1,b:2} gives "a,b,".
std::string keys_of(const json::object& record) {
    std::string keys;
    for (const auto& member : record) {
        keys += std::string(member.key()) + ",";
    }
    return keys;
}

TEST(LayerList, LayersInCatalogueOrderWithTotalAndGuide) {
    const auto data = layers_data();
    // The top-level keys must come in exactly this order, with nothing more.
    EXPECT_EQ(keys_of(data), "layers,total_layers,usage_guide,");
    EXPECT_EQ(keys_of(data.at("layers").as_object()),
              "plots,beacons,cadzones,districts,lgas,roads,");
    EXPECT_EQ(data.at("total_layers"), 6);
    EXPECT_EQ(json::serialize(data.at("usage_guide")),
              R"({"world_zoom_1_4":"Use 'lgas' layer",)"
              R"("country_zoom_5_7":"Use 'districts' or 'lgas' layer",)"
              R"("regional_zoom_6_10":"Use 'cadzones' layer",)"
              R"("local_zoom_8_14":"Use 'plots' layer",)"
              R"("detail_zoom_12_20":"Use 'beacons' layer"})");
}

TEST(LayerList, EntriesCarryTheCatalogueAsStored) {
    const auto data = layers_data();
    const auto& plots = data.at("layers").at("plots").as_object();
    EXPECT_EQ(keys_of(plots), "name,min_zoom,properties,table,endpoints,");
    EXPECT_EQ(plots.at("name"), "plots");
    EXPECT_EQ(plots.at("min_zoom"), 8);
    // The table keeps the quotes the catalogue stores, so the JSON string itself contains them.
    EXPECT_EQ(plots.at("table"), R"("GIS"."PLOT")");
    // Serialising escapes each stored quote, hence the \" around every property name.
    EXPECT_EQ(json::serialize(plots.at("properties")),
              R"(["\"ID\"","\"PLOT_NO\"","\"STATUS\"","\"AREA_SYSTEM\"","\"GENERAL_LU\"",)"
              R"("\"CADZONE\"","\"DETAIL_LU\"","\"file_no\""])");
    EXPECT_EQ(json::serialize(plots.at("endpoints")),
              R"({"xyz":"/gis/plots/{z}/{x}/{y}.pbf","bbox":"/gis/plots/bbox/",)"
              R"("info":"/gis/plots/","zoom_info":"/gis/plots/zoom-info/"})");

    const auto& lgas = data.at("layers").at("lgas").as_object();
    EXPECT_EQ(lgas.at("min_zoom"), 2);
    EXPECT_EQ(lgas.at("table"), R"("GIS"."LGAs")");
    EXPECT_EQ(lgas.at("properties"), (json::array{R"("id")", R"("name")"}));

    const auto& beacons = data.at("layers").at("beacons").as_object();
    EXPECT_EQ(beacons.at("min_zoom"), 12);
    EXPECT_EQ(beacons.at("endpoints").at("xyz"), "/gis/beacons/{z}/{x}/{y}.pbf");
    EXPECT_EQ(data.at("layers").at("roads").at("table"), R"("GIS"."ROAD")");
}

TEST(LayerList, AnAnswerIsTheCallersOwnToChange) {
    // The handler wraps and moves what it gets; should the answer ever be
    // built once and shared, a change to one answer must not reach the next.
    const auto expected = layers_data();
    auto given = layers_data();
    given.at("layers").as_object().erase("plots");
    given.at("layers").at("lgas").at("endpoints").as_object()["xyz"] = "changed";
    given["total_layers"] = 0;
    // Changes to one answer, both at top level and deep inside, leave the next call's answer equal
    // to the first.
    EXPECT_EQ(layers_data(), expected);
}

}  // namespace
}  // namespace korvu::tessera
