/*
 * Projects a GEOS geometry vertex by vertex. GEOSGeom_transformXY_r calls transform_vertex for
 * each coordinate, which runs the module's TRANSFORMER and stores any exception in TransformState
 * instead of letting it unwind through GEOS. After the walk, the stored exception is rethrown and
 * any partial result is freed.
 */
#include "api/helpers/projection.hpp"

#include <exception>

namespace korvu::plots {

namespace {

struct TransformState {
    const proj::Transformer* transformer;
    std::exception_ptr error;  // an exception may not cross the GEOS C frames
};

int transform_vertex(double* x, double* y, void* userdata) {
    auto* state = static_cast<TransformState*>(userdata);
    try {
        const auto [new_x, new_y] = state->transformer->forward(*x, *y);
        *x = new_x;
        *y = new_y;
        return 1;
    } catch (...) {
        state->error = std::current_exception();
        // Returning 0 tells GEOS to abandon the walk.
        return 0;
    }
}

}  // namespace

geos::Geometry project_geometry(const Plots& module, const GEOSGeometry* geometry) {
    // A null geometry is refused with host::InvalidArgument before GEOS is called.
    if (geometry == nullptr) {
        throw host::InvalidArgument("project_geometry needs a geometry");
    }
    if (geos::is_empty(geometry)) {
        return geos::Geometry(GEOSGeom_clone_r(geos::context(), geometry));
    }
    TransformState state{&module.TRANSFORMER, nullptr};
    GEOSGeometry* projected =
        GEOSGeom_transformXY_r(geos::context(), geometry, &transform_vertex, &state);
    // The stored exception takes precedence over whatever GEOS returned.
    if (state.error) {
        if (projected != nullptr) {
            GEOSGeom_destroy_r(geos::context(), projected);
        }
        std::rethrow_exception(state.error);
    }
    return geos::Geometry(projected);
}

}  // namespace korvu::plots
