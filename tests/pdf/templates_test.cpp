// The deed plan and site plan templates: their placeholders, and how they
// print with sample values through the real browser.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "host/pdf/pdf_renderer.hpp"
#include "tests/pdf/sample_png.hpp"

namespace {

namespace asio = boost::asio;

// Reads from the source tree, not the build tree. A missing file gives an empty string, which then
// fails the placeholder comparisons.
std::string read_template(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVU_SOURCE_DIR) / "api/templates" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects the text between each pair of double braces when it holds no brace itself. The set
// drops repeats, so a name used twice counts once.
std::set<std::string> placeholders_in(const std::string& text) {
    std::set<std::string> names;
    std::regex re(R"(\{\{([^{}]*)\}\})");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// The test compares whole sets, so an extra or a missing placeholder in the template fails it.
const std::set<std::string> deed_placeholders{
    "parcel_number",   "image",       "width", "height",     "district",         "cadzone",
    "file_no",         "person_name", "date",  "tracing_no", "beacon_number",    "beacon_longitude",
    "beacon_latitude", "surveyed_by", "scale", "address",    "surveyor_general", "schedule_table"};
const std::set<std::string> site_placeholders{
    "file_no",          "image",       "width",         "height",           "scale",
    "parcel_number",    "date",        "beacon_number", "beacon_longitude", "beacon_latitude",
    "surveyor_general", "surveyed_by", "schedule_table"};

TEST(Templates, DeedPlanUsesExactlyItsPlaceholders) {
    EXPECT_EQ(placeholders_in(read_template("deedplan.html")), deed_placeholders);
}

TEST(Templates, SitePlanUsesExactlyItsPlaceholders) {
    // The site plan fills only these; any other would print as raw braces.
    EXPECT_EQ(placeholders_in(read_template("siteplan.html")), site_placeholders);
}

// Returns everything the command wrote to stdout. pclose runs when pipe leaves scope.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        out.append(buffer, n);
    }
    return out;
}

// Builds the same markup that ScheduleHtml expects from the service. Zero rows give an empty
// string, so the template's slot prints nothing. Row i runs from SB 100+i to SB 101+i with
// distance 4.2i, so three rows end with SB 102 and 4.22.
std::string schedule_table(int rows) {
    if (rows == 0) {
        return {};
    }
    const std::string cell = "style=\"padding: 1px 4px; white-space: nowrap;\"";
    std::string t =
        "<table style=\"width: auto; font-size: 6pt; border-collapse: collapse; margin-top: 2px; "
        "margin-left: 0;\"><thead><tr>";
    for (const char* label : {"From", "To", "Bearing", "Dist(m)"}) {
        t += "<th " + cell + ">" + label + "</th>";
    }
    t += "</tr></thead><tbody>";
    for (int i = 0; i < rows; ++i) {
        t += "<tr><td " + cell + ">SB " + std::to_string(100 + i) + "</td><td " + cell + ">SB " +
             std::to_string(101 + i) + "</td><td " + cell + ">12&#176; 3" + std::to_string(i) +
             "'</td><td " + cell + ">4.2" + std::to_string(i) + "</td></tr>";
    }
    return t + "</tbody></table>";
}

// Three views of one printed PDF: its laid-out text, its pdfinfo page facts and its pdfimages
// list.
struct Printed {
    std::string text;
    std::string info;
    std::string images;
};

// Fills every {{name}} from `values`, prints with the document's own @page
// rule added as style sheet, and reads the PDF back with the poppler tools.
Printed print(const std::string& template_name, const std::map<std::string, std::string>& values,
              const std::string& stylesheet) {
    std::string html = read_template(template_name);
    for (const auto& [name, value] : values) {
        const std::string key = "{{" + name + "}}";
        // The search restarts after the inserted value, so a value that holds its own key is not
        // replaced again. Names are filled in the map's sorted order.
        for (std::size_t pos = 0; (pos = html.find(key, pos)) != std::string::npos;
             pos += value.size()) {
            html.replace(pos, key.size(), value);
        }
    }
    asio::io_context io;
    korvu::host::PdfRenderer renderer(io.get_executor());
    // io.run() drives the render until it ends. future.get() then gives the PDF bytes or rethrows
    // the render's failure.
    auto future = asio::co_spawn(io, renderer.render(html, stylesheet), asio::use_future);
    io.run();
    // The process id keeps concurrently running test processes from sharing one file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("korvu-template-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary) << future.get();
    Printed printed{run("pdftotext -layout " + path.string() + " -"),
                    run("pdfinfo " + path.string()), run("pdfimages -list " + path.string())};
    std::filesystem::remove(path);
    return printed;
}

// 1496 x 1260 pixels over 190 x 160 mm is 200 pixels per inch.
const std::string plan_image = sample_png::base64(sample_png::framed_png(1496, 1260));

// Values both templates take. The deed test adds its six own names and the site test adds file_no,
// so each template gets every one of its placeholders.
std::map<std::string, std::string> common_values(int schedule_rows) {
    return {{"image", plan_image},
            {"width", "190"},
            {"height", "160"},
            {"scale", "750"},
            {"parcel_number", "PLOT 7/B"},
            {"date", "(14th December, 2026)"},
            {"beacon_number", "SB 100"},
            {"beacon_longitude", "1045321.5"},
            {"beacon_latitude", "812.25"},
            {"surveyor_general", "ORIN HALDEK"},
            {"surveyed_by", "MORVANE STATE GEOGRAPHIC INFORMATION SYSTEMS SERVICES"},
            {"schedule_table", schedule_table(schedule_rows)}};
}

void expect_one_a4_page_with_true_size_plan(const Printed& printed) {
    // pdfinfo pads its labels to a fixed column, so the spacing is part of the match.
    EXPECT_NE(printed.info.find("Pages:           1\n"), std::string::npos) << printed.info;
    EXPECT_NE(printed.info.find("Page size:       595.28 x 841.89 pts (A4)"), std::string::npos);
    // page num type width height color comp bpc enc interp object gen x-ppi y-ppi
    std::regex plan(R"(image\s+1496\s+1260\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+200\s+200)");
    EXPECT_TRUE(std::regex_search(printed.images, plan)) << printed.images;
}

bool shows(const Printed& printed, const std::string& text) {
    return printed.text.find(text) != std::string::npos;
}

TEST(Templates, DeedPlanPrintsOnOneA4PageWithEveryParticular) {
    auto values = common_values(3);
    // person_name arrives already escaped because the template takes HTML, and the printed text
    // must show the plain characters.
    values.insert({{"district", "KELVARA NORTH"},
                   {"cadzone", "C07"},
                   {"file_no", "LAND/2026/0417"},
                   {"person_name", "ADA &amp; SONS &lt;LTD&gt;"},
                   {"tracing_no", "TP/KV/1193"},
                   {"address", "14 HARBOUR VIEW"}});
    Printed printed = print("deedplan.html", values,
                            "\n        @page {\n            size: A4;\n"
                            "            margin: 0;\n        }\n        ");
    expect_one_a4_page_with_true_size_plan(printed);
    for (const char* text :
         {"DEED PLAN", "MORVANE STATE", "PLOT 7/B", "KELVARA NORTH", "C07", "LAND/2026/0417",
          "ADA & SONS <LTD>", "TP/KV/1193", "14 HARBOUR VIEW", "1 : 750", "SB 100", "1045321.5",
          "812.25", "ORIN HALDEK", "(14th December, 2026)", "SB 102", "4.22", "Dist(m)"}) {
        EXPECT_TRUE(shows(printed, text)) << text << "\n" << printed.text;
    }
    // Any leftover double brace means a placeholder the values did not fill.
    EXPECT_FALSE(shows(printed, "{{")) << "a placeholder was left";
}

TEST(Templates, SitePlanPrintsOnOneA4PageWithEveryParticular) {
    // Zero rows make schedule_table empty, and the last check relies on that.
    auto values = common_values(0);
    values.insert({"file_no", "ab/12"});
    Printed printed = print("siteplan.html", values, "@page { size: A4; margin: 0; }");
    expect_one_a4_page_with_true_size_plan(printed);
    for (const char* text :
         {"SITE PLAN", "PLOT 7/B", "ab/12", "1 : 750", "SB 100", "1045321.5", "812.25",
          "ORIN HALDEK", "(14th December, 2026)", "All boundary legs are annotated"}) {
        EXPECT_TRUE(shows(printed, text)) << text << "\n" << printed.text;
    }
    EXPECT_FALSE(shows(printed, "Dist(m)")) << "no schedule table without rows";
}

}  // namespace
