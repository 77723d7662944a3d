/*
 * Turns a raw request target into the parts a handler reads, and provides the helpers used for
 * that and for route matching. Request::make splits the target at '?' and '#'. parse_query breaks
 * the query at '&' and at the first '=', then percent_decode decodes each side. header and
 * query_value then search the stored pairs linearly.
 */
#include "host/http/request.hpp"

#include <algorithm>

#include "host/core/ascii.hpp"
#include "host/core/hex.hpp"

namespace korvu::host {
namespace {

QueryPairs parse_query(std::string_view query) {
    QueryPairs pairs;
    // Empty items, as in "a=1&&b=2" or after a trailing '&', are skipped; "flag" alone becomes
    // flag with an empty value, and "a=b=c" gives a with value "b=c".
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (item.empty()) {
            continue;
        }
        // Decoding after splitting keeps an encoded "%26" or "%3D" inside its name or value.
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(percent_decode(item, true), std::string{});
        } else {
            pairs.emplace_back(percent_decode(item.substr(0, eq), true),
                               percent_decode(item.substr(eq + 1), true));
        }
    }
    return pairs;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<std::string> origin_form(std::string_view target) {
    if (target.starts_with('/')) {
        return std::string(target);
    }
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ascii_nocase(target, scheme)) {
            continue;
        }
        const std::string_view rest = target.substr(scheme.size());
        const auto authority_end = rest.find_first_of("/?#");
        if (authority_end == 0 || rest.empty()) {
            return std::nullopt;  // no host
        }
        if (authority_end == std::string_view::npos) {
            return std::string("/");
        }
        const std::string_view path_and_query = rest.substr(authority_end);
        return path_and_query.starts_with('/') ? std::string(path_and_query)
                                               : "/" + std::string(path_and_query);
    }
    return std::nullopt;
}

std::string percent_decode(std::string_view text, bool plus_as_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two more characters: "%41" gives "A", while "%4" at the end or "%zz" is
        // copied unchanged. Decoded bytes need not be valid UTF-8; convert_param checks text
        // parameters for that.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_blank && c == '+' ? ' ' : c);
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // Sizes are compared first, so texts of different lengths never reach the
    // character-by-character comparison.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

Request Request::make(std::string method, std::string target, Headers headers, std::string body,
                      std::optional<std::string> client_host) {
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    const std::string_view t = request.target;
    const auto question = t.find('?');
    std::string_view path = t.substr(0, question);
    // Ignore a fragment, which clients should not send but some do.
    path = path.substr(0, path.find('#'));
    request.path = std::string(path);
    if (question != std::string_view::npos) {
        std::string_view query = t.substr(question + 1);
        query = query.substr(0, query.find('#'));
        request.query = parse_query(query);
    }
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.client_host = std::move(client_host);
    return request;
}

const std::string* Request::header(std::string_view name) const {
    // The search runs in arrival order, so the first of repeated headers wins.
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
    // Searching from the back returns the last value for a repeated name; names compare exactly,
    // letter case included.
    for (auto it = query.rbegin(); it != query.rend(); ++it) {
        if (it->first == name) {
            return it->second;
        }
    }
    return std::nullopt;
}

}  // namespace korvu::host
