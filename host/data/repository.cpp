/*
 * Builds the SELECT text for a table model and a selection, and registers the repository module
 * and the table models with the host, each under a module name and an entry name.
 */
#include "host/data/repository.hpp"

#include "host/core/registry.hpp"

namespace korvu::host {

std::string selection_sql(const TableModel& model, const Selection& selection) {
    std::string sql = "SELECT " + model.select_list() + " FROM " + std::string(model.table);
    if (!selection.where.empty()) {
        sql += " WHERE " + selection.where;
    }
    if (!selection.order_by.empty()) {
        sql += " ORDER BY " + selection.order_by;
    }
    // An empty optional adds no LIMIT clause, while a limit of 0 is still written out as "LIMIT
    // 0".
    if (selection.limit) {
        sql += " LIMIT " + std::to_string(*selection.limit);
    }
    return sql;
}

void provide_repository(Host& host) {
    host.provide("repository.repository", "AsyncBaseRepository", RepositoryModule{});
    host.provide("models.gis_model", "PLOT", &PLOT::model());
    host.provide("models.gis_model", "BEACON", &BEACON::model());
    host.provide("models.gis_model", "BOUNDARY", &BOUNDARY::model());
    host.provide("models.gis_model", "ROAD", &ROAD::model());
    host.provide("models.landuse_model", "LandPurpose", &LandPurpose::model());
}

}  // namespace korvu::host
