#pragma once
// Adds a caller's style sheet to an HTML document as the last author style
// sheet, so that its rules (the @page rule of a plan) win over the document's.
#include <string>
#include <string_view>

namespace korvu::host::pdf {

// Inserts <style>css</style> before the first "</head>" (any letter case);
// without one, after the opening <html ...> tag; without that, at the start.
// An empty style sheet leaves the document as it is. A style sheet that could
// close its own element ("</style") is refused with InvalidArgument.
std::string with_stylesheet(std::string html, std::string_view css);

// Puts a Content-Security-Policy <meta> first in the head (after the opening
// <head ...> tag; without one, after <html ...>; without that, at the start),
// allowing nothing but inline styles and data: images and fonts: no scripts,
// frames or requests. For the command-line path, which has no request hook.
std::string with_locked_down_policy(std::string html);

}  // namespace korvu::host::pdf
