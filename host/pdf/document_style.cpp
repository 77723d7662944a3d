/*
 * Splices text into an HTML document by string search on a lowercased copy, without parsing it.
 * with_stylesheet appends a <style> element at the end of the head, and with_locked_down_policy
 * puts a Content-Security-Policy <meta> at its start. Both find the position in the copy and
 * insert into the original, which works because lower_ascii keeps the byte length.
 */
#include "host/pdf/document_style.hpp"

#include <algorithm>
#include <cctype>

#include "host/core/errors.hpp"

namespace korvu::host::pdf {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Position after the opening tag `<name` ... `>` (not "<name-foo" or similar), or npos.
std::size_t after_open_tag(const std::string& lower, std::string_view name) {
    const std::string open = "<" + std::string(name);
    std::size_t pos = 0;
    while ((pos = lower.find(open, pos)) != std::string::npos) {
        // Example: in "<html-x><html lang=en>", the first "<html" is followed by '-' and is
        // skipped. The second is followed by a space, so the answer is the position after its '>'.
        // A match at the very end of the text is skipped too.
        std::size_t next = pos + open.size();
        if (next < lower.size() &&
            (lower[next] == '>' || std::isspace(static_cast<unsigned char>(lower[next])))) {
            std::size_t close = lower.find('>', next);
            // A tag never closed with '>' gives npos, so the caller falls back to its next choice.
            return close == std::string::npos ? std::string::npos : close + 1;
        }
        pos = next;
    }
    return std::string::npos;
}

// Where content may go when the document has no <html> or <head> tag: after a
// leading doctype, which must stay first to keep the standards layout mode.
std::size_t content_start(const std::string& lower) {
    // Only whitespace may come before the doctype; otherwise content goes at position 0.
    std::size_t pos = lower.find_first_not_of(" \t\r\n");
    if (pos != std::string::npos && lower.compare(pos, 9, "<!doctype") == 0) {
        std::size_t close = lower.find('>', pos);
        // A doctype without a '>' puts the content at the end.
        return close == std::string::npos ? lower.size() : close + 1;
    }
    return 0;
}

}  // namespace

std::string with_stylesheet(std::string html, std::string_view css) {
    if (css.empty()) {
        return html;
    }
    // The check ignores case, because HTML also ends the element at "</STYLE".
    if (lower_ascii(css).find("</style") != std::string::npos) {
        throw InvalidArgument("style sheet must not contain \"</style\"");
    }
    std::string element = "<style>";
    element.append(css);
    element.append("</style>");

    const std::string lower = lower_ascii(html);
    // Inserting before the first </head> makes this the last style sheet in the head.
    std::size_t at = lower.find("</head>");
    if (at == std::string::npos) {
        at = after_open_tag(lower, "html");
    }
    if (at == std::string::npos) {
        at = content_start(lower);
    }
    html.insert(at, element);
    return html;
}

std::string with_locked_down_policy(std::string html) {
    static constexpr std::string_view policy =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "img-src data:; font-src data:; style-src 'unsafe-inline' data:\">";
    // Uses the same fallback order as with_stylesheet, but inserts at the start of the head, so
    // the policy comes before anything else in it.
    const std::string lower = lower_ascii(html);
    std::size_t at = after_open_tag(lower, "head");
    if (at == std::string::npos) {
        at = after_open_tag(lower, "html");
    }
    if (at == std::string::npos) {
        at = content_start(lower);
    }
    html.insert(at, policy);
    return html;
}

}  // namespace korvu::host::pdf
