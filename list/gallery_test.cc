// The gallery page as rivtex-list writes it beside a dump: its structure,
// what it refers to, and that nothing from the image or a path becomes markup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "list/escape.h"
#include "list/testing/list_fixture.h"
#include "rom/testing/sample_rom.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every tag of the page, by name; markup smuggled in through a string would
// add a name outside this set or an attribute the page never writes.
const std::set<std::string> kPageTags = {
    "!DOCTYPE", "html",  "head",   "meta", "title",      "style",  "body",    "header",
    "h1",       "small", "p",      "nav",  "a",          "main",   "section", "h2",
    "span",     "div",   "figure", "img",  "figcaption", "footer",
};
const std::set<std::string> kPageAttributes = {
    "lang",  "charset", "name", "content", "class",  "id",  "href",
    "title", "style",   "src",  "width",   "height", "alt", "aria-label",
};

bool name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// Reads every tag: its name, then name="value" attributes only, values free
// of '<' and '>', up to the closing '>'.
void expect_only_page_markup(const std::string &page) {
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at)) {
        const size_t start = at++;
        if (at < page.size() && page[at] == '/')
            ++at;
        const size_t name_start = at;
        if (at < page.size() && page[at] == '!')
            ++at;
        while (at < page.size() && name_character(page[at]))
            ++at;
        const std::string name = page.substr(name_start, at - name_start);
        const std::string shown = page.substr(start, 60);
        ASSERT_TRUE(kPageTags.count(name)) << "tag " << shown;
        if (name == "!DOCTYPE") {
            EXPECT_EQ(page.compare(at, 6, " html>"), 0);
            at += 6;
            continue;
        }
        while (at < page.size() && page[at] == ' ') {
            const size_t attribute_start = ++at;
            while (at < page.size() && name_character(page[at]))
                ++at;
            const std::string attribute = page.substr(attribute_start, at - attribute_start);
            EXPECT_TRUE(kPageAttributes.count(attribute)) << "attribute in " << shown;
            ASSERT_EQ(page.compare(at, 2, "=\""), 0)
                << "attribute without a quoted value " << shown;
            const size_t end = page.find('"', at + 2);
            ASSERT_NE(end, std::string::npos);
            const std::string value = page.substr(at + 2, end - at - 2);
            EXPECT_EQ(value.find_first_of("<>"), std::string::npos) << shown;
            at = end + 1;
        }
        ASSERT_LT(at, page.size());
        EXPECT_EQ(page[at], '>') << "stray text in " << shown;
    }
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
    EXPECT_EQ(page.find("://"), std::string::npos) << "nothing fetched";
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_TRUE(is_clean_utf8(page));
}

class Gallery : public ::testing::Test {
  protected:
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");
    std::string png_dir = dir.file("karts");

    std::string page() const {
        const Bytes bytes = read_file(png_dir + "/index.html");
        return std::string(bytes.begin(), bytes.end());
    }

    // Dumps the image with rivtex, then writes its gallery.
    ProcessResult dump_and_list(const Bytes &rom, const std::string &path) {
        write_file(path, rom);
        const ProcessResult dumped = run_rivtex({"-d", png_dir, path});
        EXPECT_EQ(dumped.status, 0) << dumped.err;
        return run_list({"-g", png_dir, path});
    }
};

TEST_F(Gallery, SampleDumpShownByPalette) {
    rivtex::sample::rom_image sample;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({}, &sample, &error)) << error;
    const ProcessResult r = dump_and_list(sample.bytes, rom_path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3 + sample.blocks.size() + 1);
    EXPECT_EQ(lines.back(), png_dir + "/index.html");

    const std::string html = page();
    expect_only_page_markup(html);
    EXPECT_EQ(count_of(html, "<section"), 8u);
    EXPECT_EQ(count_of(html, "<img "), sample.blocks.size());
    EXPECT_EQ(count_of(html, "not dumped"), 0u);
    EXPECT_NE(html.find("image-rendering: pixelated"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"rom mono\">" + rivtex::list::html_escape(lines[0]) + "</p>"),
              std::string::npos)
        << "the ROM line of the table at the top";
    for (const auto &block : sample.blocks) {
        const std::string name = hex(block.offset) + ".png";
        EXPECT_EQ(count_of(html, "<img src=\"" + name + "\" width=\"192\" height=\"192\""), 1u)
            << name;
    }
    // Each palette's strip: 256 entries, and the transparent entry 0 shown so.
    EXPECT_EQ(count_of(html, "<span class=\"clear\" title=\"0 transparent"), 8u);
    EXPECT_EQ(
        count_of(html, "<span class=\"clear\"") + count_of(html, "<span style=\"background:#"),
        8u * 256);
}

TEST_F(Gallery, MissingFileGetsAPlaceholderAndRepeatsAreMarked) {
    RomImage rom = image_with_palettes();
    rom.put(0x150000, fill_block(1)).put(0x160000, fill_block(2)).put(0x250000, fill_block(1));
    write_file(rom_path, rom.bytes());
    ASSERT_EQ(run_rivtex({"-d", png_dir, rom_path}).status, 0);
    fs::remove(png_dir + "/160000.png");
    write_text(png_dir + "/index.html", "an older page");
    const ProcessResult r = run_list({"-g", png_dir, rom_path});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string html = page();
    expect_only_page_markup(html);
    EXPECT_EQ(count_of(html, "<section"), 2u);
    EXPECT_EQ(count_of(html, "<img "), 2u);
    EXPECT_EQ(count_of(html, "<div class=\"missing\">not dumped"), 1u);
    EXPECT_NE(html.find("<small>160000.png is missing</small>"), std::string::npos);
    EXPECT_EQ(html.find("src=\"160000.png\""), std::string::npos) << "never a broken image";
    EXPECT_EQ(count_of(html, "repeats 0x150000"), 1u);
    const size_t repeat = html.find("<figure class=\"repeats\">");
    ASSERT_NE(repeat, std::string::npos);
    EXPECT_LT(html.find("0x250000", repeat), html.find("</figure>", repeat));

    // Replaced whole, with the permissions of a new file, nothing left beside it.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(png_dir + "/index.html").permissions(),
              static_cast<fs::perms>(0666 & ~mask));
    for (const auto &entry : fs::directory_iterator(png_dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "index.html" || name.ends_with(".png")) << name;
    }
}

// Header names that must come out as the same '?'-replaced text everywhere.
struct HostileName {
    std::string bytes;  // the 20 header bytes
    std::string shown;
};

std::vector<HostileName> hostile_names() {
    std::string low, high;
    for (int b = 0x00; b < 0x14; ++b)
        low += static_cast<char>(b);
    for (int b = 0x80; b < 0x94; ++b)
        high += static_cast<char>(b);
    const std::string mixed(
        "\x1F\xFF"
        "A<b>"
        "\xC3\xA9"
        "\x7F"
        " Z"
        "  \0\0 \0   ",
        20);
    return {
        {low, std::string(20, '?')},  // a leading NUL is no trailing one
        {high, std::string(20, '?')},
        {mixed, "??A<b>??? Z"},
        {"<img src=x onerror=>", "<img src=x onerror=>"},
        {"<script>1</script>  ", "<script>1</script>"},
        {"a&amp;\"'</title>&lt;", "a&amp;\"'</title>&lt;"},
    };
}

TEST_F(Gallery, HostileNamesAndPathsStayText) {
    const std::string path = dir.file(
        "quote\"back\\slash\nnew\xFF"
        "line\xC3\xA9.z64");
    for (const HostileName &name : hostile_names()) {
        ASSERT_EQ(name.bytes.size(), 20u);
        SCOPED_TRACE(name.shown);
        RomImage rom = image_with_palettes();
        rom.put(0x20, Bytes(name.bytes.begin(), name.bytes.end()));
        rom.put(0x150000, fill_block(1));
        fs::remove_all(png_dir);
        fs::create_directory(png_dir);
        const ProcessResult r = dump_and_list(rom.bytes(), path);
        ASSERT_EQ(r.status, 0) << r.err;

        const std::string shown_path = dir.file("quote\"back\\slash?new?line\xC3\xA9.z64");
        const std::string rom_line = lines_of(r.out).at(0);
        EXPECT_TRUE(rom_line.starts_with("ROM \"" + shown_path + "\": 0x63E278 bytes")) << rom_line;
        EXPECT_NE(rom_line.find(", name \"" + name.shown + "\", code "), std::string::npos)
            << rom_line;
        EXPECT_TRUE(is_clean_utf8(r.out));

        const std::string html = page();
        expect_only_page_markup(html);
        EXPECT_NE(html.find(rivtex::list::html_escape(rom_line)), std::string::npos);
        EXPECT_NE(html.find("<title>" + rivtex::list::html_escape(name.shown)), std::string::npos);
        if (name.shown.find('<') != std::string::npos) {
            EXPECT_EQ(html.find(name.shown), std::string::npos) << "markup written as markup";
        }

        const ProcessResult j = run_list({"-j", path});
        ASSERT_EQ(j.status, 0) << j.err;
        const json doc = parse_manifest(j.out);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc.at("rom").at("name").get<std::string>(), name.shown);
        EXPECT_EQ(doc.at("rom").at("path").get<std::string>(),
                  dir.file("quote\"back\\slash\nnew\xEF\xBF\xBD"
                           "line\xC3\xA9.z64"));
    }
}

}  // namespace
