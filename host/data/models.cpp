/*
 * Maps each row struct to its table and back. Each struct's model() builds a static TableModel
 * listing attribute/column pairs. select_list turns those pairs into a SELECT list that renames
 * every column to its attribute name and sends geometry columns out as WKB through ST_AsBinary.
 * from_row then reads each value back by that same attribute name, and read_geometry decodes the
 * WKB. The attribute strings in model() and in from_row must therefore match, or from_row asks for
 * a name the select list never produced.
 */
#include "host/data/models.hpp"

#include "host/core/errors.hpp"

namespace korvu::host {

// Linear scan in declaration order; the first attribute with an equal name wins. The returned view
// points into the model's own string literals, which have static storage.
std::string_view TableModel::column(std::string_view attribute) const {
    for (const auto& c : columns) {
        if (c.attribute == attribute) {
            return c.column;
        }
    }
    throw InvalidArgument("model " + std::string(name) + " has no attribute '" +
                          std::string(attribute) + "'");
}

std::string TableModel::select_list(std::string_view alias) const {
    // An alias becomes a qualifier, so alias "t" and column "\"ID\"" give t."ID". An empty alias
    // leaves the column bare.
    const std::string prefix = alias.empty() ? "" : std::string(alias) + ".";
    std::string out;
    for (const auto& c : columns) {
        // A separator is written only before the second and later items. A model with no columns
        // yields an empty string.
        if (!out.empty()) {
            out += ", ";
        }
        const std::string qualified = prefix + std::string(c.column);
        // Example with alias "t": the geometry entry becomes ST_AsBinary(t."GEOMETRY") AS
        // "geometry", and the id entry becomes t."ID" AS "id".
        if (c.geometry) {
            out += "ST_AsBinary(" + qualified + ")";
        } else {
            out += qualified;
        }
        // The attribute name is double-quoted, so PostgreSQL keeps its case exactly and the result
        // column is named just as from_row asks for it.
        out += " AS \"";
        out += c.attribute;
        out += '"';
    }
    return out;
}

Geometry read_geometry(const Row& row, std::string_view attribute) {
    auto wkb = row.bytes(attribute);
    // A column with no bytes gives a default-constructed Geometry instead of a decode attempt.
    if (!wkb) {
        return Geometry();
    }
    return Geometry::from_wkb(*wkb);
}

const TableModel& PLOT::model() {
    // A function-local static is built once, on the first call; C++ makes that first
    // initialisation thread-safe. The order of the column entries is the order of the select list.
    static const TableModel m{"PLOT",
                              R"("GIS"."PLOT")",
                              R"("ID")",
                              {{"id", R"("ID")"},
                               {"geometry", R"("GEOMETRY")", true},
                               {"plot_no", R"("PLOT_NO")"},
                               {"area_system", R"("AREA_SYSTEM")"},
                               {"file_no", R"("file_no")"},
                               {"surveyed_by", R"("SURVEYED_BY")"},
                               {"address", R"("ADDRESS")"},
                               {"plan_layout_no", R"("PLAN_LAYOUT_NO")"}}};
    return m;
}

// Values are fetched by attribute name, not by position, so the order of these reads need not
// follow the model's column order.
PLOT PLOT::from_row(const Row& row) {
    PLOT p;
    p.id = row.value("id");
    p.geometry = read_geometry(row, "geometry");
    p.plot_no = row.value("plot_no");
    p.area_system = row.value("area_system");
    p.file_no = row.value("file_no");
    p.surveyed_by = row.value("surveyed_by");
    p.address = row.value("address");
    p.plan_layout_no = row.value("plan_layout_no");
    return p;
}

const TableModel& BEACON::model() {
    static const TableModel m{
        "BEACON",
        R"("GIS"."BEACON")",
        R"("ID")",
        {{"id", R"("ID")"}, {"beacon_no", R"("BEACON_NO")"}, {"geometry", R"("GEOMETRY")", true}}};
    return m;
}

BEACON BEACON::from_row(const Row& row) {
    BEACON b;
    b.id = row.value("id");
    b.beacon_no = row.value("beacon_no");
    b.geometry = read_geometry(row, "geometry");
    return b;
}

const TableModel& BOUNDARY::model() {
    static const TableModel m{"BOUNDARY",
                              R"("GIS"."BOUNDARY")",
                              R"("ID")",
                              {{"id", R"("ID")"},
                               {"plotid", R"("PLOTID")"},
                               {"beacon1id", R"("BEACON1ID")"},
                               {"length", R"("LENGTH")"},
                               {"angledeg", R"("ANGLEDEG")"},
                               {"anglemin", R"("ANGLEMIN")"}}};
    return m;
}

BOUNDARY BOUNDARY::from_row(const Row& row) {
    BOUNDARY b;
    b.id = row.value("id");
    b.plotid = row.value("plotid");
    b.beacon1id = row.value("beacon1id");
    b.length = row.value("length");
    b.angledeg = row.value("angledeg");
    b.anglemin = row.value("anglemin");
    return b;
}

const TableModel& ROAD::model() {
    static const TableModel m{"ROAD",
                              R"("GIS"."ROAD")",
                              R"("ID")",
                              {{"id", R"("ID")"},
                               {"road_name", R"("ROAD_NAME")"},
                               {"road_type", R"("ROAD_TYPE")"},
                               {"geometry", R"("GEOMETRY")", true}}};
    return m;
}

ROAD ROAD::from_row(const Row& row) {
    ROAD r;
    r.id = row.value("id");
    r.road_name = row.value("road_name");
    r.road_type = row.value("road_type");
    r.geometry = read_geometry(row, "geometry");
    return r;
}

const TableModel& LandPurpose::model() {
    static const TableModel m{"LandPurpose",
                              R"("GIS"."LAND_PURPOSE")",
                              R"("ID")",
                              {{"id", R"("ID")"},
                               {"general_lu", R"("GENERAL_LU")"},
                               {"detail_lu", R"("DETAIL_LU")"},
                               {"description", R"("DESCRIPTION")"}}};
    return m;
}

LandPurpose LandPurpose::from_row(const Row& row) {
    LandPurpose l;
    l.id = row.value("id");
    l.general_lu = row.value("general_lu");
    l.detail_lu = row.value("detail_lu");
    l.description = row.value("description");
    return l;
}

}  // namespace korvu::host
