// Process-wide drawing settings: the raster back end and the font families.
// Set once when a module loads, read by every text painted afterwards.
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "host/canvas/canvas.hpp"
#include "host/canvas/text_layout.hpp"

namespace korvu::host::canvas {

namespace {

// The shared state of every function below, guarded by `mutex`. The std::less<> comparator lets
// the map be searched with a string_view.
struct Settings {
    std::mutex mutex;
    std::string backend = "Agg";
    std::string family = "sans-serif";
    std::map<std::string, std::vector<std::string>, std::less<>> lists{
        {"serif", {"DejaVu Serif", "Liberation Serif", "Times New Roman", "serif"}},
        {"sans-serif", {"DejaVu Sans", "Liberation Sans", "Arial", "sans-serif"}},
        {"monospace", {"DejaVu Sans Mono", "Liberation Mono", "Courier New", "monospace"}},
    };
};

// A function-local static is built on first use, so it exists before any caller, whatever the
// static initialisation order.
Settings& settings() {
    static Settings instance;
    return instance;
}

void require_generic(std::string_view generic) {
    if (generic != "serif" && generic != "sans-serif" && generic != "monospace") {
        throw InvalidValue("unknown font family '" + std::string(generic) +
                           "' (expected serif, sans-serif or monospace)");
    }
}

}  // namespace

void use_backend(std::string_view name) {
    // Only the off-screen raster back end exists; the name is matched without case.
    std::string lower(name);
    // tolower is given an unsigned char value, because a negative char would be undefined.
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower != "agg") {
        throw InvalidValue("unknown drawing back end '" + std::string(name) + "'");
    }
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    // The canonical spelling is stored whatever case was passed; for example, "AGG" is stored as
    // "Agg".
    s.backend = "Agg";
}

std::string backend() {
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    return s.backend;
}

void set_font_family(std::string_view generic) {
    require_generic(generic);
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    s.family = std::string(generic);
}

void set_font_list(std::string_view generic, std::vector<std::string> families) {
    require_generic(generic);
    for (const auto& family : families) {
        // font_family_list joins names with commas, so a comma inside a name would split it in
        // two; empty names are refused too.
        if (family.empty() || family.find(',') != std::string::npos) {
            throw InvalidValue("invalid font family name '" + family + "'");
        }
    }
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    // Replaces the whole list. An empty vector is accepted, and font_family_list then falls back
    // to the generic name.
    s.lists.insert_or_assign(std::string(generic), std::move(families));
}

std::string font_family_list() {
    auto& s = settings();
    const std::lock_guard lock(s.mutex);
    std::string joined;
    // find never returns end, because s.family always passed require_generic and all three generic
    // keys start in `lists` and are only ever replaced, never erased.
    for (const auto& family : s.lists.find(s.family)->second) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += family;
    }
    // An emptied list falls back to the generic name itself.
    if (joined.empty()) {
        joined = s.family;
    }
    return joined;
}

std::string resolved_font_family(std::string_view sample, FontWeight weight) {
    // An empty sample is replaced by "N" so that the layout has a character whose font can be
    // resolved.
    const std::string text = sample.empty() ? std::string("N") : std::string(sample);
    return detail::resolved_family(text, weight, 10.0);
}

}  // namespace korvu::host::canvas
