// How the plan document module binds its host services when it loads.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "api/services/plancraft_module.hpp"
#include "host/core/registry.hpp"
#include "host/core/utils.hpp"
#include "host/data/models.hpp"
#include "host/data/repository.hpp"
#include "host/http/responses.hpp"
#include "host/pdf/pdf_renderer.hpp"

namespace korvu::plancraft {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;

// A drawing that only says which one it is (by its scale).
GeneratePlotFn drawing_marked(std::int64_t mark) {
    // Checks how loading the plan module pulls each service out of a host::Host by module and
    // name, what the load reports when one is missing, and where the module's project_root comes
    // from. The fixture builds hosts from one list of service providers, leaving out the ones a
    // test names, and then calls load on a fixed module path. Drawings are tagged by their scale,
    // so reading scale back from the bound generate_plot shows which provider was bound. Failures
    // are caught as host::LoadError and compared by message. The last test exercises
    // project_root_of on plain, relative, dotted and symlinked paths.
    return [mark](const json::array&, const json::value&, const json::value&, const std::string&,
                  const json::value&, const json::value&, const json::value&) {
        plots::plot_output output;
        // The mark goes in scale only: 1 stands for "helpers.plots" and 2 for "korvu.plots" in the
        // tests below.
        output.scale = mark;
        return output;
    };
}

// One service the module binds, in the order it binds them.
struct Service {
    std::string module;
    std::string name;
    std::function<void(host::Host&)> provide;
};

class PlancraftLoad : public ::testing::Test {
  protected:
    // The list order is the binding order that TheFirstMissingServiceInBindingOrderIsReported
    // relies on. The lambdas capture a copy of the renderer's shared_ptr rather than this.
    std::vector<Service> services() {
        auto renderer = renderer_;
        return {
            {"helpers.pdf", "renderer",
             [renderer](host::Host& h) { h.provide("helpers.pdf", "renderer", renderer); }},
            {"repository.repository", "AsyncBaseRepository",
             [](host::Host& h) {
                 h.provide("repository.repository", "AsyncBaseRepository",
                           host::RepositoryModule{});
             }},
            {"models.gis_model", "PLOT", model<host::PLOT>("models.gis_model", "PLOT")},
            {"models.gis_model", "BEACON", model<host::BEACON>("models.gis_model", "BEACON")},
            {"models.gis_model", "BOUNDARY", model<host::BOUNDARY>("models.gis_model", "BOUNDARY")},
            {"models.gis_model", "ROAD", model<host::ROAD>("models.gis_model", "ROAD")},
            {"models.landuse_model", "LandPurpose",
             model<host::LandPurpose>("models.landuse_model", "LandPurpose")},
            {"helpers.plots", "generate_plot",
             [](host::Host& h) { h.provide("helpers.plots", "generate_plot", drawing_marked(1)); }},
            {"helpers.responses", "api_response",
             [](host::Host& h) {
                 h.provide("helpers.responses", "api_response",
                           host::ApiResponseFn(host::api_response));
             }},
            {"helpers.responses", "api_router_response",
             [](host::Host& h) {
                 h.provide("helpers.responses", "api_router_response",
                           host::ApiRouterResponseFn(host::api_router_response));
             }},
            {"helpers.utils", "format_date_html",
             [](host::Host& h) {
                 h.provide("helpers.utils", "format_date_html",
                           host::FormatDateHtmlFn(host::format_date_html));
             }},
        };
    }

    // The cast gives every table model the same provided type, const host::TableModel*, whatever
    // Model is.
    template <class Model>
    static std::function<void(host::Host&)> model(std::string module, std::string name) {
        return [module, name](host::Host& h) {
            h.provide(module, name, static_cast<const host::TableModel*>(&Model::model()));
        };
    }

    // A host with every service but those named "module.name" in `missing`.
    host::Host host_without(const std::set<std::string>& missing) {
        host::Host h;
        for (const auto& service : services()) {
            // Keys join module and name with a dot, e.g. "models.gis_model.PLOT" or
            // "helpers.plots.generate_plot".
            if (!missing.contains(service.module + "." + service.name)) {
                service.provide(h);
            }
        }
        return h;
    }

    static std::string load_error(host::Host& h) {
        try {
            // The file path is the one the module's project_root is derived from;
            // EveryServiceIsBound expects "/srv/korvu" from it.
            load(h, "/srv/korvu/services/plancraft_module.cpp");
        } catch (const host::LoadError& e) {
            return e.what();
        }
        // This text is returned on success so that it never equals an expected error message.
        return "(loaded)";
    }

    boost::asio::io_context io_;
    std::shared_ptr<host::PdfRenderer> renderer_ =
        std::make_shared<host::PdfRenderer>(io_.get_executor());
};

TEST_F(PlancraftLoad, EveryServiceIsBound) {
    host::Host h = host_without({});
    const auto module = load(h, "/srv/korvu/services/plancraft_module.cpp");
    EXPECT_EQ(module->renderer, renderer_);
    // A scale of 1 means the "helpers.plots" drawing was bound and not the fallback.
    EXPECT_EQ(module->generate_plot({}, {}, {}, "id", {}, {}, {}).scale, 1);
    EXPECT_TRUE(module->api_response && module->api_router_response && module->format_date_html);
    EXPECT_EQ(module->project_root, fs::path("/srv/korvu"));
}

TEST_F(PlancraftLoad, EachMissingServiceEndsTheLoadingAndIsNamed) {
    const auto all = services();
    for (const auto& service : all) {
        // Leaving out "helpers.plots" makes the load use "korvu.plots" instead, so it does not
        // fail; DrawingFallsBack... covers that case.
        if (service.module == "helpers.plots") {
            continue;  // has a fallback, below
        }
        host::Host h = host_without({service.module + "." + service.name});
        SCOPED_TRACE(service.module + "." + service.name);
        // If the module still provides other services, it exists and only the name is missing. For
        // example, dropping PLOT leaves BEACON, BOUNDARY and ROAD, so the expected message is
        // "cannot import name 'PLOT'". Dropping the renderer empties "helpers.pdf", so the
        // expected message is "No module named 'helpers.pdf'".
        const bool module_has_others =
            std::count_if(all.begin(), all.end(),
                          [&](const Service& other) { return other.module == service.module; }) > 1;
        EXPECT_EQ(load_error(h), module_has_others ? "cannot import name '" + service.name +
                                                         "' from '" + service.module + "'"
                                                   : "No module named '" + service.module + "'");
    }
}

TEST_F(PlancraftLoad, TheFirstMissingServiceInBindingOrderIsReported) {
    // Pairs of services of different modules, the first bound before the second.
    const std::vector<std::pair<Service, Service>> pairs = {
        {{"helpers.pdf", "renderer", {}}, {"repository.repository", "AsyncBaseRepository", {}}},
        {{"models.gis_model", "ROAD", {}}, {"models.landuse_model", "LandPurpose", {}}},
        {{"models.landuse_model", "LandPurpose", {}}, {"helpers.responses", "api_response", {}}},
        {{"helpers.responses", "api_router_response", {}},
         {"helpers.utils", "format_date_html", {}}},
    };
    for (const auto& [first, later] : pairs) {
        host::Host h =
            host_without({first.module + "." + first.name, later.module + "." + later.name});
        const std::string error = load_error(h);
        // With both services missing, the error names only the module bound first, which shows the
        // load stops at the first missing service.
        EXPECT_NE(error.find("'" + first.module + "'"), std::string::npos)
            << first.name << ": " << error;
        EXPECT_EQ(error.find("'" + later.module + "'"), std::string::npos)
            << later.name << ": " << error;
    }
}

TEST_F(PlancraftLoad, DrawingFallsBackToKorvuPlotsOnlyWhenHelpersPlotsCannotGiveIt) {
    struct Case {
        const char* what;
        std::function<void(host::Host&)> helpers_plots;  // what "helpers.plots" offers
        bool korvu_plots;                                // whether "korvu.plots" is there
        std::int64_t bound;                              // mark of the drawing bound, 0: none
    };
    const std::vector<Case> cases = {
        {"both present",
         [](host::Host& h) { h.provide("helpers.plots", "generate_plot", drawing_marked(1)); },
         true, 1},
        {"helpers.plots missing", [](host::Host&) {}, true, 2},
        {"helpers.plots without generate_plot",
         [](host::Host& h) { h.provide_module("helpers.plots"); }, true, 2},
        {"helpers.plots offering something else",
         [](host::Host& h) { h.provide("helpers.plots", "generate_plot", 42); }, true, 2},
        {"neither", [](host::Host&) {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without the drawing, so the case's helpers_plots lambda alone decides
        // what "helpers.plots" offers.
        host::Host h = host_without({"helpers.plots.generate_plot"});
        c.helpers_plots(h);
        if (c.korvu_plots) {
            h.provide("korvu.plots", "generate_plot", drawing_marked(2));
        }
        // When neither source can provide a drawing, the load must fail and its message must name
        // "korvu.plots".
        if (c.bound == 0) {
            EXPECT_NE(load_error(h).find("korvu.plots"), std::string::npos) << load_error(h);
            continue;
        }
        const auto module = load(h, "/srv/korvu/services/plancraft_module.cpp");
        EXPECT_EQ(module->generate_plot({}, {}, {}, "id", {}, {}, {}).scale, c.bound);
    }
}

TEST(PlancraftProjectRoot, IsTheAbsoluteNormalisedGrandparentOfTheModuleFile) {
    const fs::path cwd = fs::current_path();
    // The parent here is /srv/korvu/services, so the grandparent is /srv/korvu.
    EXPECT_EQ(project_root_of("/srv/korvu/services/plancraft_module.cpp"), "/srv/korvu");
    // A relative path is made absolute against the current directory.
    // cwd/services/plancraft_module.cpp therefore has cwd as its grandparent.
    EXPECT_EQ(project_root_of("services/plancraft_module.cpp"), cwd);
    // "." and ".." are removed first: app/./x/../services becomes app/services, which gives
    // cwd/app.
    EXPECT_EQ(project_root_of("app/./x/../services/plancraft_module.cpp"), cwd / "app");
    // A bare file name has no folders of its own, yet the root is still absolute.
    EXPECT_TRUE(project_root_of("m.cpp").is_absolute());

    // A link to the services folder is not resolved: the root is where the link lies.
    const fs::path base = fs::temp_directory_path() / ("korvu_root_" + std::to_string(getpid()));
    fs::create_directories(base / "real" / "services");
    fs::create_directories(base / "installed");
    fs::create_directory_symlink(base / "real" / "services", base / "installed" / "services");
    EXPECT_EQ(project_root_of(base / "installed" / "services" / "plancraft_module.cpp"),
              base / "installed");
    fs::remove_all(base);
}

}  // namespace
}  // namespace korvu::plancraft
