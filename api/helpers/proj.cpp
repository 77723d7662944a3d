/*
 * Implements the PROJ wrappers. Each Crs and Transformer creates its own context with PROJ logging
 * switched off, and every failure becomes a ProjError that carries PROJ's error text when the
 * context has one. A Transformer rebuilds its transformation from the two definitions inside its
 * own context and normalises it to x-first order. forward then runs one coordinate pair through it
 * while holding the object's mutex.
 */
#include "api/helpers/proj.hpp"

#include <cmath>
#include <string>

namespace korvu::plots::proj {

namespace detail {
void ContextDeleter::operator()(PJ_CONTEXT* ctx) const noexcept {
    proj_context_destroy(ctx);
}
void PjDeleter::operator()(PJ* pj) const noexcept {
    proj_destroy(pj);
}
}  // namespace detail

namespace {

detail::ContextPtr make_context() {
    detail::ContextPtr ctx(proj_context_create());
    if (!ctx) {
        throw ProjError("PROJ context could not be created");
    }
    // Failures come back as exceptions; PROJ's own messages would go to stderr.
    proj_log_level(ctx.get(), PJ_LOG_NONE);
    return ctx;
}

// PROJ's message is appended only when the context's error number is non-zero; otherwise the
// exception text is `what` alone.
[[noreturn]] void fail(PJ_CONTEXT* ctx, const std::string& what) {
    const int err = proj_context_errno(ctx);
    const char* text = err != 0 ? proj_context_errno_string(ctx, err) : nullptr;
    throw ProjError(text != nullptr ? what + ": " + text : what);
}

}  // namespace

Crs::Crs(std::string_view definition) : definition_(definition), ctx_(make_context()) {
    pj_.reset(proj_create(ctx_.get(), definition_.c_str()));
    if (!pj_) {
        fail(ctx_.get(), "cannot create the reference system '" + definition_ + "'");
    }
    const char* name = proj_get_name(pj_.get());
    // A null name from PROJ is stored as an empty string, so name() always has a string to return.
    name_ = name != nullptr ? name : std::string();
}

Transformer::Transformer(const Crs& source, const Crs& target) : ctx_(make_context()) {
    build(source, target);
}

Transformer::Transformer(std::string_view source, const Crs& target) : ctx_(make_context()) {
    build(Crs(source), target);
}

void Transformer::build(const Crs& source, const Crs& target) {
    // Made again from the definitions in this object's own context, so the
    // transformer never touches another object's context.
    detail::PjPtr raw(proj_create_crs_to_crs(ctx_.get(), source.definition().c_str(),
                                             target.definition().c_str(), nullptr));
    if (!raw) {
        fail(ctx_.get(), "cannot create the transformation from '" + source.definition() +
                             "' to '" + target.definition() + "'");
    }
    // The raw transformation is released when this function returns; only the normalised copy is
    // kept in pj_.
    pj_.reset(proj_normalize_for_visualization(ctx_.get(), raw.get()));
    if (!pj_) {
        fail(ctx_.get(), "cannot put the transformation in x-first order");
    }
}

std::pair<double, double> Transformer::forward(double x, double y) const {
    const std::lock_guard lock(mutex_);
    PJ_COORD in = proj_coord(x, y, 0.0, HUGE_VAL);
    // The error state is cleared before the call, so a failure reported afterwards belongs to this
    // call and not to an earlier one.
    proj_errno_reset(pj_.get());
    const PJ_COORD out = proj_trans(pj_.get(), PJ_FWD, in);
    if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) {
        fail(ctx_.get(), "coordinate transformation failed");
    }
    return {out.xy.x, out.xy.y};
}

}  // namespace korvu::plots::proj
