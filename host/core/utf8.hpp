#pragma once
// Strict UTF-8 decoding and encoding of single code points.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvu::host {

// Decodes one strict UTF-8 sequence at `pos` (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF) and advances `pos`; nullopt for an
// invalid sequence (`pos` is then unchanged).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace korvu::host
