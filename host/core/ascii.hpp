#pragma once
// ASCII case folding for protocol and file-name text, the same whatever the
// C locale is.

namespace korvu::host {

// `c` in lower case when it is an ASCII capital letter; any other byte as it is.
constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace korvu::host
