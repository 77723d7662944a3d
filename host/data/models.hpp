#pragma once
// Table models of the cadastre (schema "GIS"): PLOT, BEACON, BOUNDARY, ROAD
// (host module "models.gis_model") and LandPurpose ("models.landuse_model").
// Each model names its table and maps its attributes to the quoted columns;
// its rows are plain structs. Values "as stored" are JSON values that keep
// integers, reals, text and NULL apart; geometries are GEOS geometries
// (empty when the column is NULL), read as WKB.
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/database.hpp"
#include "host/data/geometry.hpp"

namespace korvu::host {

struct ColumnInfo {
    std::string_view attribute;  // the row struct's member name, e.g. "plot_no"
    std::string_view column;     // the quoted SQL column, e.g. "\"PLOT_NO\""
    bool geometry = false;
};

struct TableModel {
    std::string_view name;       // "PLOT"
    std::string_view table;      // "\"GIS\".\"PLOT\""
    std::string_view id_column;  // "\"ID\""
    std::vector<ColumnInfo> columns;

    // The quoted SQL column of `attribute`, for building filters and orderings
    // (e.g. column("geometry") == "\"GEOMETRY\""). Throws InvalidArgument for an
    // unknown attribute.
    std::string_view column(std::string_view attribute) const;
    // The select list that from_row reads: each column AS its attribute name,
    // geometries as ST_AsBinary. `alias` qualifies the columns ("t" -> t."ID").
    std::string select_list(std::string_view alias = {}) const;
};

// Reading helpers for from_row implementations.
Geometry read_geometry(const Row& row, std::string_view attribute);

struct PLOT {
    static const TableModel& model();
    static PLOT from_row(const Row& row);

    boost::json::value id;
    Geometry geometry;
    boost::json::value plot_no;
    boost::json::value area_system;
    boost::json::value file_no;
    boost::json::value surveyed_by;
    boost::json::value address;
    boost::json::value plan_layout_no;
};

struct BEACON {
    static const TableModel& model();
    static BEACON from_row(const Row& row);

    boost::json::value id;
    boost::json::value beacon_no;
    Geometry geometry;
};

struct BOUNDARY {
    static const TableModel& model();
    static BOUNDARY from_row(const Row& row);

    boost::json::value id;
    boost::json::value plotid;
    boost::json::value beacon1id;
    boost::json::value length;
    boost::json::value angledeg;
    boost::json::value anglemin;
};

struct ROAD {
    static const TableModel& model();
    static ROAD from_row(const Row& row);

    boost::json::value id;
    boost::json::value road_name;
    boost::json::value road_type;
    Geometry geometry;
};

struct LandPurpose {
    static const TableModel& model();
    static LandPurpose from_row(const Row& row);

    boost::json::value id;
    boost::json::value general_lu;
    boost::json::value detail_lu;
    boost::json::value description;
};

}  // namespace korvu::host
