/*
 * Finds the plot record to draw: select_target walks the array in order and returns a reference to
 * the first record that is_selected accepts. is_selected compares the record's named field with
 * the wanted value through host::values_equal.
 */
#include "api/helpers/plot_selection.hpp"

#include <string>

#include <boost/json.hpp>

#include "api/helpers/plot_records.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plots {
namespace json = boost::json;

bool is_selected(const json::value& record, const json::value& selected,
                 std::string_view columnname) {
    return host::values_equal(field(record, columnname), selected);
}

const json::value& select_target(const json::array& parcel_data, const json::value& selected,
                                 std::string_view columnname) {
    for (const auto& record : parcel_data) {
        if (is_selected(record, selected, columnname)) {
            return record;
        }
    }
    // Reached only after every record was compared; the message names the column and the value's
    // text form.
    throw ParcelNotFoundError("Parcel with " + std::string(columnname) + "=" +
                              host::text_form(selected) + " not found.");
}

}  // namespace korvu::plots
