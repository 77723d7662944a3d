/*
 * Text helpers for HTML documents: escaping characters, filling in placeholders, and rendering a
 * from/to/bearing/distance schedule as a small table. schedule_html escapes each data value
 * through html_text and wraps it with cell, which applies the shared inline style.
 */
#include "api/services/document_text.hpp"

#include <boost/json.hpp>

#include "host/core/errors.hpp"
#include "host/core/text_form.hpp"

namespace korvu::plancraft {
namespace {

constexpr std::string_view kCellStyle = "padding: 1px 4px; white-space: nowrap;";

// content is inserted as given; schedule_html escapes data values before calling this.
std::string cell(std::string_view tag, std::string_view content) {
    std::string out;
    out.append("<").append(tag).append(" style=\"").append(kCellStyle).append("\">");
    out.append(content);
    out.append("</").append(tag).append(">");
    return out;
}

}  // namespace

// Example: a<b & "c" becomes a&lt;b &amp; &quot;c&quot;. Each input character is looked at once,
// so an existing &amp; becomes &amp;amp;.
std::string html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Placeholders are applied in the map's iteration order, each over the result of the ones before
// it. A value that contains a later placeholder is therefore replaced as well.
std::string fill_placeholders(std::string document, const Placeholders& placeholders) {
    for (const auto& [placeholder, value] : placeholders) {
        // An empty placeholder would match at every position without advancing, so it is skipped.
        if (placeholder.empty()) {
            continue;
        }
        std::string next;
        next.reserve(document.size());
        std::size_t from = 0;
        // Scans left to right and never looks inside inserted values. Example: document 'aa',
        // placeholder 'a' and value 'aa' give 'aaaa' and then stop.
        for (auto at = document.find(placeholder); at != std::string::npos;
             at = document.find(placeholder, from)) {
            next.append(document, from, at - from).append(value);
            from = at + placeholder.size();
        }
        next.append(document, from, std::string::npos);
        document = std::move(next);
    }
    return document;
}

std::string schedule_html(const boost::json::array& schedule) {
    // An empty schedule gives no table at all, rather than an empty one.
    if (schedule.empty()) {
        return {};
    }
    std::string out =
        "<table style=\"width: auto; font-size: 6pt; border-collapse: collapse; margin-top: "
        "2px; margin-left: 0;\">";
    out += "<thead><tr>";
    for (std::string_view label : {"From", "To", "Bearing", "Dist(m)"}) {
        out += cell("th", label);
    }
    out += "</tr></thead><tbody>";
    for (const auto& item : schedule) {
        // as_object and at throw when a row is not an object or lacks one of the four keys.
        const auto& row = item.as_object();
        out += "<tr>";
        for (std::string_view key : {"from", "to", "bearing", "distance"}) {
            // Each value passes through text_form and then html_text, so every JSON kind ends up
            // as escaped text.
            out += cell("td", html_text(host::text_form(row.at(key))));
        }
        out += "</tr>";
    }
    out += "</tbody></table>";
    return out;
}

}  // namespace korvu::plancraft
