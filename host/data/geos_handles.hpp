#pragma once
// The owners of GEOS C handles (re-entrant `_r` API) and the one context policy:
// every call uses the calling thread's context, made on first use and freed at
// thread exit. A context is never shared between threads, so drawings may run
// on several threads at once; a geometry may be handed to another thread, which
// then works on it through its own context. Keep no geometry in static or
// thread_local storage: its deleter needs the thread's context.
#include <memory>
#include <string>
#include <string_view>

#include <geos_c.h>

namespace korvu::host::geos {

// The calling thread's GEOS context. Throws GeometryError when GEOS cannot make one.
GEOSContextHandle_t context();

// Throws GeometryError: `what`, then ": " and the message GEOS reported on this
// thread's context since the last failure, when it reported one.
[[noreturn]] void fail(std::string_view what);
// Throws GeometryError with `what` alone; a message GEOS reported is dropped.
[[noreturn]] void fail_plainly(std::string_view what);

// Frees a GEOS handle through the calling thread's context.
template <typename T, void (*destroy)(GEOSContextHandle_t, T*)>
struct Destroy {
    void operator()(T* handle) const noexcept { destroy(context(), handle); }
};
template <typename T, void (*destroy)(GEOSContextHandle_t, T*)>
using Owned = std::unique_ptr<T, Destroy<T, destroy>>;

using CoordSeqPtr = Owned<GEOSCoordSequence, &GEOSCoordSeq_destroy_r>;
using WkbReaderPtr = Owned<GEOSWKBReader, &GEOSWKBReader_destroy_r>;
using WkbWriterPtr = Owned<GEOSWKBWriter, &GEOSWKBWriter_destroy_r>;
using WktReaderPtr = Owned<GEOSWKTReader, &GEOSWKTReader_destroy_r>;
using WktWriterPtr = Owned<GEOSWKTWriter, &GEOSWKTWriter_destroy_r>;
using GeoJsonReaderPtr = Owned<GEOSGeoJSONReader, &GEOSGeoJSONReader_destroy_r>;
using GeoJsonWriterPtr = Owned<GEOSGeoJSONWriter, &GEOSGeoJSONWriter_destroy_r>;

// A buffer that GEOS allocated (a text, WKB bytes), freed with GEOSFree_r.
struct FreeBuffer {
    void operator()(void* data) const noexcept { GEOSFree_r(context(), data); }
};
using BufferPtr = std::unique_ptr<void, FreeBuffer>;

// Copies a NUL-terminated text that GEOS allocated and frees it; a null text
// fails with `what` (and GEOS's message).
std::string take_text(char* text, std::string_view what);

}  // namespace korvu::host::geos
