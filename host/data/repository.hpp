#pragma once
// The host module "repository.repository": AsyncBaseRepository reads rows of one
// table model through a session, and select_rows() runs a selection with a
// filter, an ordering and a limit. Filters and orderings are SQL text written
// by the caller's code (column names from the model); values always go as
// named bind parameters.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/database.hpp"
#include "host/data/models.hpp"

namespace korvu::host {

class Host;

struct Selection {
    std::string where;     // SQL condition without "WHERE"; empty: every row
    Params params;         // values of its :names
    std::string order_by;  // SQL without "ORDER BY"; empty: the database's order
    std::optional<int> limit;
};

// The statement for `selection` over `model`, selecting model.select_list().
std::string selection_sql(const TableModel& model, const Selection& selection);

// Runs `selection` on `db` and returns its rows as Model objects, in result order.
template <class Model>
boost::asio::awaitable<std::vector<Model>> select_rows(Session& db, Selection selection) {
    const std::string sql = selection_sql(Model::model(), selection);
    Result result = co_await db.execute(sql, std::move(selection.params), ResultFormat::binary);
    std::vector<Model> rows;
    rows.reserve(static_cast<std::size_t>(result.rows()));
    for (Row row : result) {
        rows.push_back(Model::from_row(row));
    }
    co_return rows;
}

template <class Model>
class AsyncBaseRepository {
  public:
    // Keeps the session (shared with its owner); does no database work.
    explicit AsyncBaseRepository(std::shared_ptr<Session> db) : db_(std::move(db)) {}

    const std::shared_ptr<Session>& session() const noexcept { return db_; }

    // The row whose id column equals `id`, or nullopt.
    boost::asio::awaitable<std::optional<Model>> get_by_id(std::int64_t id) {
        Selection selection;
        selection.where = std::string(Model::model().id_column) + " = :id";
        selection.params.emplace_back("id", id);
        selection.limit = 1;
        std::vector<Model> rows = co_await select_rows<Model>(*db_, std::move(selection));
        if (rows.empty()) {
            co_return std::nullopt;
        }
        co_return std::move(rows.front());
    }

    boost::asio::awaitable<std::vector<Model>> select(Selection selection) {
        co_return co_await select_rows<Model>(*db_, std::move(selection));
    }

  private:
    std::shared_ptr<Session> db_;
};

// What the registry holds for "repository.repository" / "AsyncBaseRepository":
// the class is a template used directly; the entry marks the module as present.
struct RepositoryModule {};

// Registers "repository.repository" ("AsyncBaseRepository"), "models.gis_model"
// ("PLOT", "BEACON", "BOUNDARY", "ROAD") and "models.landuse_model" ("LandPurpose");
// the model entries are `const TableModel*`.
void provide_repository(Host& host);

}  // namespace korvu::host
