#pragma once
// RAII over the PROJ C API. Each object owns its own PROJ context, so objects
// made on different threads do not share one; a Transformer serialises its own
// calls and a Crs is only read after it is made, so both may be shared by
// several threads.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <proj.h>

#include "host/core/errors.hpp"

namespace korvu::plots::proj {

class ProjError : public host::Error {
  public:
    using host::Error::Error;
};

namespace detail {
struct ContextDeleter {
    void operator()(PJ_CONTEXT* ctx) const noexcept;
};
struct PjDeleter {
    void operator()(PJ* pj) const noexcept;
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using PjPtr = std::unique_ptr<PJ, PjDeleter>;
}  // namespace detail

// A coordinate reference system made from a user text such as "EPSG:3857".
class Crs {
  public:
    explicit Crs(std::string_view definition);  // throws ProjError

    // PROJ's name for the system ("WGS 84 / Pseudo-Mercator" for EPSG:3857),
    // read once when the system is made, so reading it touches no PROJ object.
    const std::string& name() const noexcept { return name_; }
    const std::string& definition() const noexcept { return definition_; }

  private:
    friend class Transformer;
    std::string definition_;
    detail::ContextPtr ctx_;
    detail::PjPtr pj_;
    std::string name_;
};

// A transformation between two systems that always takes and gives (x, y)
// with the easting (longitude) first, whatever the systems' declared axis order.
class Transformer {
  public:
    Transformer(const Crs& source, const Crs& target);  // throws ProjError
    // Source given by its text (for example "EPSG:4326").
    Transformer(std::string_view source, const Crs& target);

    // Maps one coordinate pair forward; throws ProjError when PROJ fails
    // (a non-finite result counts as a failure).
    std::pair<double, double> forward(double x, double y) const;

  private:
    void build(const Crs& source, const Crs& target);

    detail::ContextPtr ctx_;
    detail::PjPtr pj_;
    mutable std::mutex mutex_;  // PJ objects are not safe for concurrent use
};

}  // namespace korvu::plots::proj
