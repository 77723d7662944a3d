// :name placeholders to $n, skipping everything that is not SQL code proper.
#include <cctype>

#include "host/data/database.hpp"

namespace korvu::host {
namespace {

// A placeholder name must start with a letter or underscore, so ":1" is never taken as one.
bool is_name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Index just past the quoted run that starts at `i` with `quote`; a doubled
// quote stays inside. With `backslash` (E'...') a backslash escapes the next character.
std::size_t skip_quoted(std::string_view sql, std::size_t i, char quote, bool backslash) {
    // Steps past the opening quote.
    ++i;
    while (i < sql.size()) {
        // A backslash consumes the next character too, so E'a\'b' stays one literal. A backslash
        // at the very end can step past the size, and the loop then ends.
        if (backslash && sql[i] == '\\') {
            i += 2;
            continue;
        }
        if (sql[i] == quote) {
            // A doubled quote stays inside the run, so 'it''s' is one literal.
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // An unterminated quote runs to the end of the input, and the caller copies the rest
    // unchanged.
    return sql.size();
}

// A dollar quote $tag$ at `i`: its tag, or nothing when `i` does not open one.
std::optional<std::string_view> dollar_tag(std::string_view sql, std::size_t i) {
    // Example: at "$tag$ x $tag$" this returns "$tag$", with both dollars. At "$$" it returns
    // "$$", the empty tag.
    std::size_t j = i + 1;
    if (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])) != 0) {
        return std::nullopt;  // $1 is a positional parameter
    }
    while (j < sql.size() && is_name_char(sql[j])) {
        ++j;
    }
    if (j < sql.size() && sql[j] == '$') {
        return sql.substr(i, j - i + 1);
    }
    return std::nullopt;
}

}  // namespace

// Copies the SQL while numbering each distinct :name in order of first appearance. Quoted text,
// comments and dollar-quoted bodies are copied whole, so colons inside them are left alone.
ParsedStatement parse_named_parameters(std::string_view sql) {
    ParsedStatement out;
    out.sql.reserve(sql.size() + 8);
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t end = i + 1;
        if (c == '\'') {
            // The E must stand alone in front of the quote. If the character before it is part of
            // a longer name, the quote is not taken as an escape string.
            const bool escaped = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                                 (i < 2 || !is_name_char(sql[i - 2]));
            end = skip_quoted(sql, i, '\'', escaped);
        } else if (c == '"') {
            end = skip_quoted(sql, i, '"', false);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // A line comment ends before its newline; the newline is copied on the next pass.
            end = sql.find('\n', i);
            end = end == std::string_view::npos ? sql.size() : end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '$' && (i == 0 || !is_name_char(sql[i - 1]))) {
            if (auto tag = dollar_tag(sql, i)) {
                // The closing tag is searched for only after the opening one. An unclosed body
                // runs to the end of the input.
                const std::size_t close = sql.find(*tag, i + tag->size());
                end = close == std::string_view::npos ? sql.size() : close + tag->size();
            }
        } else if (c == ':') {
            // In "x::int" both colons are copied together, so "int" is never read as a
            // placeholder.
            if (i + 1 < sql.size() && sql[i + 1] == ':') {
                end = i + 2;  // a cast
            } else if (i + 1 < sql.size() && is_name_start(sql[i + 1]) &&
                       (i == 0 || sql[i - 1] != ':')) {
                std::size_t j = i + 1;
                while (j < sql.size() && is_name_char(sql[j])) {
                    ++j;
                }
                const std::string name(sql.substr(i + 1, j - i - 1));
                std::size_t index = 0;
                // Repeated names share one number. "a = :x OR b = :x AND c = :y" becomes "a = $1
                // OR b = $1 AND c = $2", with names {"x", "y"}.
                while (index < out.names.size() && out.names[index] != name) {
                    ++index;
                }
                if (index == out.names.size()) {
                    out.names.push_back(name);
                }
                out.sql += '$';
                out.sql += std::to_string(index + 1);
                i = j;
                continue;
            }
        }
        // Any character not handled above has end = i + 1 and is copied as it is.
        out.sql.append(sql.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace korvu::host
