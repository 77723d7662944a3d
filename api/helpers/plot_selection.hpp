#pragma once
// Choosing the plot to draw among the records of a neighbourhood.
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "host/core/errors.hpp"

namespace korvu::plots {

// No record carries the identifier asked for: "Parcel with id=42 not found."
class ParcelNotFoundError : public host::Error {
  public:
    using host::Error::Error;
};

// The first record whose field `columnname` equals `selected` by value
// equality (42 equals 42.0, the text "42" does not). Returns a reference into
// `parcel_data`. Throws MissingKeyError for a record without the field (met
// before the match) and ParcelNotFoundError when the walk finds nothing.
const boost::json::value& select_target(const boost::json::array& parcel_data,
                                        const boost::json::value& selected,
                                        std::string_view columnname);

// Whether `record` is the selected plot (throws MissingKeyError like above).
bool is_selected(const boost::json::value& record, const boost::json::value& selected,
                 std::string_view columnname);

}  // namespace korvu::plots
