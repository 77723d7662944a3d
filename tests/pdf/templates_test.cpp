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

namespace {

namespace asio = boost::asio;

std::string read_template(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVU_SOURCE_DIR) / "api/templates" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> placeholders_in(const std::string& text) {
    std::set<std::string> names;
    std::regex re(R"(\{\{([^{}]*)\}\})");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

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

// A 1-bit grey PNG (white, black border) with stored deflate blocks: enough
// to check the size the plan image is printed at.
std::string png_image(std::uint32_t width, std::uint32_t height) {
    auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) {
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    };
    auto be32 = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) {
            s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFFu);
        }
        return s;
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data +
               be32(crc32(type + data));
    };
    const std::uint32_t row_bytes = (width + 7) / 8;
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::string row(row_bytes, static_cast<char>(0xFF));
        if (y < 8 || y + 8 >= height) {
            row.assign(row_bytes, '\0');
        }
        row.front() = static_cast<char>(0x00);
        row.back() = static_cast<char>(0x00);
        raw += '\0' + row;
    }
    std::string zlib("\x78\x01", 2);
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t pos = 0; pos < raw.size(); pos += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        zlib += static_cast<char>(pos + n == raw.size() ? 1 : 0);
        zlib += static_cast<char>(n & 0xFF);
        zlib += static_cast<char>(n >> 8);
        zlib += static_cast<char>(~n & 0xFF);
        zlib += static_cast<char>((~n >> 8) & 0xFF);
        zlib.append(raw, pos, n);
    }
    zlib += be32((b << 16) | a);
    std::string header = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
           chunk("IEND", "");
}

std::string base64(const std::string& data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                          (static_cast<unsigned char>(data[i + 1]) << 8) |
                          static_cast<unsigned char>(data[i + 2]);
        for (int k = 18; k >= 0; k -= 6) {
            out += alphabet[(v >> k) & 63];
        }
    }
    if (i < data.size()) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) {
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        out.append(buffer, n);
    }
    return out;
}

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
        for (std::size_t pos = 0; (pos = html.find(key, pos)) != std::string::npos;
             pos += value.size()) {
            html.replace(pos, key.size(), value);
        }
    }
    asio::io_context io;
    korvu::host::PdfRenderer renderer(io.get_executor());
    auto future = asio::co_spawn(io, renderer.render(html, stylesheet), asio::use_future);
    io.run();
    const auto path = std::filesystem::temp_directory_path() /
                      ("korvu-template-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary) << future.get();
    Printed printed{run("pdftotext -layout " + path.string() + " -"),
                    run("pdfinfo " + path.string()), run("pdfimages -list " + path.string())};
    std::filesystem::remove(path);
    return printed;
}

// 1496 x 1260 pixels over 190 x 160 mm is 200 pixels per inch.
const std::string plan_image = base64(png_image(1496, 1260));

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
    EXPECT_FALSE(shows(printed, "{{")) << "a placeholder was left";
}

TEST(Templates, SitePlanPrintsOnOneA4PageWithEveryParticular) {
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
