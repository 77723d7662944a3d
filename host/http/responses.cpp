/*
 * Implements the response-envelope helpers. api_response validates its named arguments into an
 * ApiEnvelope. api_router_response turns an envelope into a Response: either the envelope's JSON,
 * or the raw file bytes with a download header. The anonymous helpers build that
 * Content-Disposition value, sanitising the name and adding a percent-encoded UTF-8 form when it
 * holds non-ASCII bytes. media_type_for_filename supplies a file's media type when none is given,
 * and provide_responses registers both entry points with the host.
 */
#include "host/http/responses.hpp"

#include <array>
#include <utility>

#include "host/core/ascii.hpp"
#include "host/core/errors.hpp"
#include "host/core/registry.hpp"

namespace korvu::host {
namespace {

// The file name as it may stand inside the quotes of Content-Disposition:
// control characters, quotes, backslashes and path separators become '_', so
// a name cannot end the header, break its quoting or name a directory.
std::string quoted_filename(const std::string& filename) {
    std::string safe;
    safe.reserve(filename.size());
    for (const char c : filename) {
        const auto byte = static_cast<unsigned char>(c);
        // Space and other printable ASCII are kept, and each unsafe byte becomes one '_', so
        // a"b/c.pdf yields a_b_c.pdf.
        const bool unsafe = byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '/';
        safe.push_back(unsafe ? '_' : c);
    }
    return safe;
}

bool is_ascii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// RFC 5987 form of a name with non-ASCII characters (filename*=UTF-8''...).
std::string ext_value(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only letters, digits and - . _ ~ pass unchanged. Every other byte, including each byte
        // of a multibyte UTF-8 character, becomes %XX in uppercase hex, so a space gives "%20" and
        // "é" (bytes C3 A9) gives "%C3%A9".
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= 'A' && byte <= 'Z') || c == '-' || c == '.' || c == '_' ||
                           c == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

std::string content_disposition(const std::string& filename) {
    const std::string safe = quoted_filename(filename);
    // Sanitising happens before both forms are built, so filename* carries the sanitised name too,
    // not the raw one.
    if (is_ascii(safe)) {
        return "attachment; filename=\"" + safe + "\"";
    }
    // An ASCII fallback for old clients, the exact name for the others.
    std::string fallback;
    for (const char c : safe) {
        // Bytes are replaced one at a time, so "é" becomes "__" in the quoted fallback.
        fallback.push_back(static_cast<unsigned char>(c) >= 0x80 ? '_' : c);
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + ext_value(safe);
}

}  // namespace

boost::json::object ApiEnvelope::to_json() const {
    boost::json::object out;
    out["status_code"] = status_code;
    out["message"] = message ? boost::json::value(*message) : boost::json::value(nullptr);
    // A file envelope reports the name instead of the bytes and leaves out "data" altogether; a
    // missing name is written as null.
    if (is_file()) {
        out["filename"] = filename ? boost::json::value(*filename) : boost::json::value(nullptr);
    } else {
        out["data"] = data;
    }
    return out;
}

ApiEnvelope api_response(ApiResponseArgs args) {
    // For example, 99 and 600 throw, while 100 and 599 are accepted.
    if (args.status_code < 100 || args.status_code > 599) {
        throw InvalidArgument("status_code must lie within 100..599, got " +
                              std::to_string(args.status_code));
    }
    ApiEnvelope envelope;
    envelope.status_code = args.status_code;
    envelope.message = std::move(args.message);
    envelope.data = args.data ? std::move(*args.data) : boost::json::value(nullptr);
    // Only file decides the kind. Without it, filename and media_type are dropped even if given.
    // With it but no filename, value_or("") has no dot, so the guess is application/octet-stream.
    if (args.file) {
        envelope.file = std::move(args.file);
        envelope.filename = std::move(args.filename);
        envelope.media_type = args.media_type
                                  ? std::move(*args.media_type)
                                  : media_type_for_filename(envelope.filename.value_or(""));
    }
    return envelope;
}

Response api_router_response(const ApiEnvelope& envelope) {
    if (!envelope.is_file()) {
        return Response::json(envelope.to_json(), envelope.status_code);
    }
    Headers headers;
    // A file envelope without a name is sent with no Content-Disposition, only its bytes and media
    // type.
    if (envelope.filename) {
        headers.emplace_back("Content-Disposition", content_disposition(*envelope.filename));
    }
    return Response::raw(*envelope.file, envelope.media_type, std::move(headers),
                         envelope.status_code);
}

std::string media_type_for_filename(const std::string& filename) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".geojson", "application/geo+json"},
        {".html", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".zip", "application/zip"},
        {".pbf", "application/vnd.mapbox-vector-tile"},
    }};
    // rfind takes the last dot, so "tiles.v2.PBF" gives ".pbf" after lowering, while "data.tar.gz"
    // gives ".gz", which is not in the table.
    const auto dot = filename.rfind('.');
    if (dot != std::string::npos) {
        std::string ext;
        for (std::size_t i = dot; i < filename.size(); ++i) {
            ext.push_back(ascii_lower(filename[i]));
        }
        // The extension keeps its dot to match the table's keys; a name with no dot skips the
        // lookup and falls to the default.
        for (const auto& [suffix, type] : types) {
            if (ext == suffix) {
                return std::string(type);
            }
        }
    }
    return "application/octet-stream";
}

void provide_responses(Host& host) {
    host.provide<ApiResponseFn>("helpers.responses", "api_response", ApiResponseFn(api_response));
    host.provide<ApiRouterResponseFn>("helpers.responses", "api_router_response",
                                      ApiRouterResponseFn(api_router_response));
}

}  // namespace korvu::host
