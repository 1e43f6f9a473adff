// The gallery page as rivtex-list writes it beside a dump: its structure,
// what it refers to, and that nothing from the image or a path becomes markup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "list/escape.h"
#include "list/gallery_data.h"
#include "list/testing/list_fixture.h"
#include "rom/testing/sample_rom.h"
#include "texture/texture.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;

// The place of a palette's offset in the table of character palettes; 8
// when it is none of them.
size_t html_page_palette_index(const std::string &offset) {
    for (size_t p = 0; p < rivtex::character_palettes.size(); ++p) {
        if (hex(rivtex::character_palettes[p]) == offset)
            return p;
    }
    // The table's size stands for "not found". The data file test compares the result with a
    // literal 8, so a change in the number of palettes must reach that test too.
    return rivtex::character_palettes.size();
}

// The search resumes one character after each match's start, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every tag of the page, by name; markup smuggled in through a string would
// add a name outside this set or an attribute the page never writes.
const std::set<std::string> kPageTags = {
    "!DOCTYPE", "html", "head",       "meta",   "title", "style",   "body", "header", "h1",
    "small",    "p",    "nav",        "a",      "main",  "section", "h2",   "span",   "div",
    "figure",   "img",  "figcaption", "footer", "aside", "code",    "pre",  "script",
};
// One set serves every tag; which tag carries which attribute is not checked. A new attribute on
// the page must be added here, or each test that reads the markup fails.
const std::set<std::string> kPageAttributes = {
    "lang",
    "charset",
    "name",
    "content",
    "class",
    "id",
    "href",
    "title",
    "style",
    "src",
    "width",
    "height",
    "alt",
    "aria-label",
    "hidden",
    "data-texture",
    "data-palette-section",
    "data-editor-help",
    "data-png-dir",
    "data-next-command",
};
// The page's only scripts: its data and the editor, both files beside it.
const std::string kPageScripts =
    "<script src=\"gallery-data.js\"></script>\n<script src=\"gallery-editor.js\"></script>\n";

// The cast keeps a byte above 0x7F from reaching isalnum as a negative value, which is undefined.
// The hyphen admits names such as data-texture.
bool name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// Reads every tag: its name, then name="value" attributes only, values free
// of '<' and '>', up to the closing '>'.
void expect_only_page_markup(const std::string &page) {
    // The body moves at past the tag it reads, so the next find starts behind it. Style content
    // gets no special case: a '<' there, or a bare one in text, is read as a tag and fails on its
    // name. A fatal assertion leaves this helper only, and the calling test goes on.
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at)) {
        const size_t start = at++;
        // A closing tag is read like an opening one, so its name is looked up in the same set.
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
        // " html>" is not of the name="value" form that the attribute loop reads, so these six
        // characters are checked and stepped over here.
        if (name == "!DOCTYPE") {
            EXPECT_EQ(page.compare(at, 6, " html>"), 0);
            at += 6;
            continue;
        }
        // Exactly one space leads each attribute. A second one would give an empty attribute name,
        // which is not in the set.
        while (at < page.size() && page[at] == ' ') {
            const size_t attribute_start = ++at;
            while (at < page.size() && name_character(page[at]))
                ++at;
            const std::string attribute = page.substr(attribute_start, at - attribute_start);
            EXPECT_TRUE(kPageAttributes.count(attribute)) << "attribute in " << shown;
            // This must stop the helper, since the steps below count on the value starting two
            // characters on. An unescaped "<img src=x onerror=>" ends here: src is a permitted
            // name, but x follows the equals sign instead of a quote.
            ASSERT_EQ(page.compare(at, 2, "=\""), 0)
                << "attribute without a quoted value " << shown;
            // The value ends at the first quote. One left unescaped inside a value therefore cuts
            // it short, and the remainder is caught as a malformed attribute or as stray text
            // before the '>'.
            const size_t end = page.find('"', at + 2);
            ASSERT_NE(end, std::string::npos);
            const std::string value = page.substr(at + 2, end - at - 2);
            EXPECT_EQ(value.find_first_of("<>"), std::string::npos) << shown;
            at = end + 1;
        }
        ASSERT_LT(at, page.size());
        EXPECT_EQ(page[at], '>') << "stray text in " << shown;
    }
    // Two opening script tags in all, and the exact pair found once, together mean that no other
    // script is on the page. Closing tags do not count, as they start with "</".
    EXPECT_EQ(count_of(page, "<script"), 2u);
    EXPECT_EQ(count_of(page, kPageScripts), 1u);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
    // This looks at the whole page, visible text included, so even an address that is merely
    // displayed would fail.
    EXPECT_EQ(page.find("://"), std::string::npos) << "nothing fetched";
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_TRUE(is_clean_utf8(page));
}

class Gallery : public ::testing::Test {
  protected:
    // Members are initialised in the order of declaration, and both paths below call dir.file, so
    // dir has to stay first.
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");
    std::string png_dir = dir.file("karts");

    std::string page() const {
        const Bytes bytes = read_file(png_dir + "/index.html");
        return std::string(bytes.begin(), bytes.end());
    }

    // Dumps the image with rivtex, then writes its gallery.
    ProcessResult dump_and_list(const Bytes &rom, const std::string &path) {
        // The path is a parameter, not always rom_path, so that a test can store the image under a
        // name of its own choosing.
        write_file(path, rom);
        const ProcessResult dumped = run_rivtex({"-d", png_dir, path});
        // A fatal assertion needs a function that returns void. This one returns a result, so a
        // failed dump is noted and the listing still runs.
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
    // One line for each block, three more that include the ROM line at index 0, and the page's
    // path at the end.
    ASSERT_EQ(lines.size(), 3 + sample.blocks.size() + 1);
    EXPECT_EQ(lines.back(), png_dir + "/index.html");

    const std::string html = page();
    expect_only_page_markup(html);
    EXPECT_EQ(count_of(html, "<section"), 8u);
    // One image for each block and one for each of the eight palette files. Together with the
    // checks by name below, this leaves no room for an extra or repeated texture.
    EXPECT_EQ(count_of(html, "<img "), sample.blocks.size() + 8);
    EXPECT_EQ(count_of(html, "<img src=\"palette-"), 8u);
    EXPECT_EQ(count_of(html, "not dumped"), 0u);
    EXPECT_NE(html.find("image-rendering: pixelated"), std::string::npos);
    // The ROM line has quotes around the path and the name, so the page holds it only in escaped
    // form.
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
    // Entries other than 0 may be transparent as well, so neither kind has a fixed count; only
    // their sum is known, 8 * 256 = 2048 swatches.
    EXPECT_EQ(
        count_of(html, "<span class=\"clear\"") + count_of(html, "<span style=\"background:#"),
        8u * 256);
}

TEST_F(Gallery, MissingFileGetsAPlaceholderAndRepeatsAreMarked) {
    RomImage rom = image_with_palettes();
    // The first and third blocks have the same fill, so 0x250000 must be marked as a repeat of
    // 0x150000, the earlier in scan order.
    rom.put(0x150000, fill_block(1)).put(0x160000, fill_block(2)).put(0x250000, fill_block(1));
    write_file(rom_path, rom.bytes());
    ASSERT_EQ(run_rivtex({"-d", png_dir, rom_path}).status, 0);
    // The file goes after the dump, while the image still holds the block: the listing has the
    // texture and only its picture is absent.
    fs::remove(png_dir + "/160000.png");
    write_text(png_dir + "/index.html", "an older page");
    const ProcessResult r = run_list({"-g", png_dir, rom_path});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string html = page();
    expect_only_page_markup(html);
    EXPECT_EQ(count_of(html, "<section"), 2u);
    // Two of the three textures still have a file, and each of the two palettes adds the image of
    // its palette file.
    EXPECT_EQ(count_of(html, "<img "), 2u + 2);
    EXPECT_EQ(count_of(html, "<div class=\"missing\">not dumped"), 1u);
    EXPECT_NE(html.find("<small>160000.png is missing</small>"), std::string::npos);
    EXPECT_EQ(html.find("src=\"160000.png\""), std::string::npos) << "never a broken image";
    EXPECT_EQ(count_of(html, "repeats 0x150000"), 1u);
    const size_t repeat = html.find("<figure class=\"repeats\" data-texture=\"250000\">");
    ASSERT_NE(repeat, std::string::npos);
    // The offset must appear inside this figure, before its closing tag. If it is absent, find
    // gives npos, the largest value, and the comparison fails as well.
    EXPECT_LT(html.find("0x250000", repeat), html.find("</figure>", repeat));

    // Replaced whole, with the permissions of a new file, nothing left beside it.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the line above swaps in 0 and this one puts the
    // old value back before any file is created.
    umask(mask);
    // With a mask of 022 this is 0666 & ~022 = 0644. A temporary file created with mode 0600 and
    // renamed unchanged would fail here.
    EXPECT_EQ(fs::status(png_dir + "/index.html").permissions(),
              static_cast<fs::perms>(0666 & ~mask));
    // Any name outside this list, such as a temporary file left behind, fails the test.
    for (const auto &entry : fs::directory_iterator(png_dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "index.html" || name == "gallery-data.js" ||
                    name == "gallery-editor.js" || name.ends_with(".png"))
            << name;
    }
}

// A decoder separate from the program's encoder, so the two check each other. For "Zg==", Z is 25
// and g is 32: bits becomes 25 * 64 + 32 = 1632 with 12 bits held, and 1632 >> 4 = 102 is 'f'. The
// 4 bits left over are dropped at the padding.
Bytes from_base64(const std::string &text) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes;
    uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const size_t digit = kDigits.find(c);
        EXPECT_NE(digit, std::string::npos) << "not base64: " << c;
        bits = bits << 6 | static_cast<uint32_t>(digit);
        held += 6;
        // Fewer than 8 bits are held before a digit adds 6, so one digit completes at most one
        // byte. Bits already used stay above held and are cut off by the cast.
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return bytes;
}

// The lengths cover every remainder modulo 3, hence no, one and two padding signs. The last case
// has bytes above 0x7F, which would go wrong if treated as signed, and reaches the digit '/'.
TEST(GalleryBase64, AgreesWithTheStandardExamples) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE", "//4="},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(
            rivtex::list::base64(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
            text);
        EXPECT_EQ(from_base64(text), Bytes(bytes.begin(), bytes.end()));
    }
}

struct loaded_png {
    int32_t width = 0, height = 0;
    std::vector<rgba_pixel> pixels;
};

// The loader's buffer is copied into the vector and then freed here. When loading fails the
// pointer is null, pixels stays empty, and freeing null does nothing.
loaded_png load_png(const std::string &path) {
    loaded_png png;
    rgba_pixel *pixels = load_png_rgba(path.c_str(), &png.width, &png.height);
    if (pixels)
        png.pixels.assign(pixels, pixels + png.width * png.height);
    std::free(pixels);
    return png;
}

// The data file is what the editor draws from, so it must hold exactly the
// indices and palettes of the image; each palette file is what rivtex-convert
// gives for the palette's 384 bytes.
TEST_F(Gallery, DataFileAndPaletteFilesHoldTheImage) {
    rivtex::sample::rom_image sample;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({}, &sample, &error)) << error;
    const ProcessResult r = dump_and_list(sample.bytes, rom_path);
    ASSERT_EQ(r.status, 0) << r.err;

    const Bytes file = read_file(png_dir + "/gallery-data.js");
    const std::string data(file.begin(), file.end());
    const std::string start = "window.rivtexGalleryData = ";
    const size_t at = data.find(start);
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(data.ends_with("};\n"));
    // The body runs from the end of the assignment to just before the final ";\n". Those two
    // characters are taken off so that the closing brace ends the JSON text.
    const std::string body = data.substr(at + start.size(), data.size() - 2 - at - start.size());
    const json doc = parse_manifest(body);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(as_uint(doc["format"]), 1u);
    EXPECT_EQ(doc["wheel_palette"], "1BBEEC");

    // 128 bytes are 64 wheel entries of two bytes. Appended to a palette's 384 bytes (192
    // entries), they give the 512 bytes, or 256 entries, that the data file stores for each
    // palette.
    const Bytes wheel(sample.bytes.begin() + 0x1BBEEC, sample.bytes.begin() + 0x1BBEEC + 128);
    const json &palettes = doc["palettes"];
    ASSERT_EQ(palettes.size(), 8u);
    for (size_t p = 0; p < 8; ++p) {
        const uint32_t offset = rivtex::character_palettes[p];
        SCOPED_TRACE(hex(offset));
        EXPECT_EQ(palettes[p]["offset"].get<std::string>(), hex(offset));
        Bytes entries(sample.bytes.begin() + offset, sample.bytes.begin() + offset + 384);
        entries.insert(entries.end(), wheel.begin(), wheel.end());
        EXPECT_EQ(from_base64(palettes[p]["entries"].get<std::string>()), entries);

        const std::string name = rivtex::list::palette_file_name(offset);
        // The converted file goes into dir, not png_dir, so it cannot overwrite the palette file
        // it is compared with.
        const std::string converted = dir.file("convert-" + name);
        const ProcessResult c =
            run_process({RIVTEX_CONVERT_EXE, "to-png", "-f", "rgba16", "-W", "16", "-H", "12", "-o",
                         "0x" + hex(offset), rom_path, converted});
        ASSERT_EQ(c.status, 0) << c.err;
        const loaded_png written = load_png(png_dir + "/" + name);
        const loaded_png expected = load_png(converted);
        ASSERT_EQ(written.width, 16);
        ASSERT_EQ(written.height, 12);
        ASSERT_EQ(written.pixels.size(), expected.pixels.size());
        // The sizes were found equal above, so comparing this many bytes stays inside both
        // vectors.
        EXPECT_EQ(std::memcmp(written.pixels.data(), expected.pixels.data(),
                              written.pixels.size() * sizeof(rgba_pixel)),
                  0);
    }

    const json &textures = doc["textures"];
    ASSERT_EQ(textures.size(), sample.blocks.size());
    // Textures are matched by position, so this checks the scan order as well as the contents.
    for (size_t k = 0; k < sample.blocks.size(); ++k) {
        const json &texture = textures[k];
        EXPECT_EQ(texture["offset"].get<std::string>(), hex(sample.blocks[k].offset));
        // Eight palettes over the scan, in table order.
        const std::string palette = texture["palette"].get<std::string>();
        EXPECT_NE(html_page_palette_index(palette), 8u) << palette;
        EXPECT_EQ(from_base64(texture["indices"].get<std::string>()), sample.blocks[k].indices)
            << hex(sample.blocks[k].offset);
    }
}

TEST_F(Gallery, APaletteFileThatCannotBeWrittenStopsBeforeThePage) {
    RomImage rom = image_with_palettes();
    rom.put(0x150000, fill_block(1));
    write_file(rom_path, rom.bytes());
    ASSERT_EQ(run_rivtex({"-d", png_dir, rom_path}).status, 0);
    const std::string blocked = png_dir + "/palette-1E006C.png";
    // A directory already has the palette file's name, so the final rename onto it must fail.
    fs::create_directory(blocked);
    const ProcessResult r = run_list({"-g", png_dir, rom_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing \"" + blocked + "\": cannot replace: Is a directory\n");
    // Palette files are written before the data file and the page, so a failure among them must
    // leave neither of the two.
    EXPECT_FALSE(fs::exists(png_dir + "/index.html"));
    EXPECT_FALSE(fs::exists(png_dir + "/gallery-data.js"));
    // A leading dot is taken as the mark of a leftover temporary file; if temporary names change,
    // this check must follow.
    for (const auto &entry : fs::directory_iterator(png_dir))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Header names that must come out as the same '?'-replaced text everywhere.
struct HostileName {
    std::string bytes;  // the 20 header bytes
    // The expected text: each byte outside printable ASCII becomes one '?', and trailing spaces
    // and NULs are dropped.
    std::string shown;
};

std::vector<HostileName> hostile_names() {
    std::string low, high;
    for (int b = 0x00; b < 0x14; ++b)
        low += static_cast<char>(b);
    for (int b = 0x80; b < 0x94; ++b)
        high += static_cast<char>(b);
    // The explicit length of 20 is needed because the literal holds NULs, and a plain conversion
    // would stop at the first. The pieces are split so that "\xFF" does not take the following A
    // as another hex digit. Of the 20 bytes, the last nine are spaces and NULs and vanish, which
    // leaves 11 characters.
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
    if (kOnWindows)
        GTEST_SKIP() << "Windows file names hold no quote and no line break";
    const std::string path = dir.file(
        "quote\"back\\slash\nnew\xFF"
        "line\xC3\xA9.z64");
    for (const HostileName &name : hostile_names()) {
        ASSERT_EQ(name.bytes.size(), 20u);
        SCOPED_TRACE(name.shown);
        RomImage rom = image_with_palettes();
        rom.put(0x20, Bytes(name.bytes.begin(), name.bytes.end()));
        rom.put(0x150000, fill_block(1));
        // Each name starts with an empty directory, so a page from the previous round cannot
        // satisfy the checks.
        fs::remove_all(png_dir);
        fs::create_directory(png_dir);
        const ProcessResult r = dump_and_list(rom.bytes(), path);
        ASSERT_EQ(r.status, 0) << r.err;

        // In displayed text the line break and the invalid byte 0xFF each become '?', while the
        // quote, the backslash and the valid two-byte character stay.
        const std::string shown_path = dir.file("quote\"back\\slash?new?line\xC3\xA9.z64");
        const std::string rom_line = lines_of(r.out).at(0);
        EXPECT_TRUE(rom_line.starts_with("ROM \"" + shown_path + "\": 0x63E278 bytes")) << rom_line;
        EXPECT_NE(rom_line.find(", name \"" + name.shown + "\", code "), std::string::npos)
            << rom_line;
        EXPECT_TRUE(is_clean_utf8(r.out));

        const std::string html = page();
        expect_only_page_markup(html);
        EXPECT_NE(html.find(rivtex::list::html_escape(rom_line)), std::string::npos);
        // Only the start of the title is compared, without a closing tag, so text may follow the
        // name.
        EXPECT_NE(html.find("<title>" + rivtex::list::html_escape(name.shown)), std::string::npos);
        // The data file holds offsets and base64 only.
        const Bytes data = read_file(png_dir + "/gallery-data.js");
        const std::string script(data.begin(), data.end());
        EXPECT_EQ(script.find("quote"), std::string::npos);
        EXPECT_EQ(script.find(name.shown), std::string::npos);
        EXPECT_TRUE(is_clean_utf8(script));
        // The next command quotes the path for a shell, shown as the ROM
        // line shows it.
        EXPECT_NE(html.find(rivtex::list::html_escape(
                                "-o '" + dir.file("quote\"back\\slash?new?line\xC3\xA9-new.z64") +
                                "' '" + shown_path + "'") +
                            "</pre>"),
                  std::string::npos);
        // Only names with a '<' can be tested this way, since the others may rightly appear on the
        // page unchanged.
        if (name.shown.find('<') != std::string::npos) {
            EXPECT_EQ(html.find(name.shown), std::string::npos) << "markup written as markup";
        }

        const ProcessResult j = run_list({"-j", path});
        ASSERT_EQ(j.status, 0) << j.err;
        const json doc = parse_manifest(j.out);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc.at("rom").at("name").get<std::string>(), name.shown);
        // Unlike the displayed path, the JSON value keeps the line break, and the invalid byte
        // comes back as U+FFFD, the bytes EF BF BD.
        EXPECT_EQ(doc.at("rom").at("path").get<std::string>(),
                  dir.file("quote\"back\\slash\nnew\xEF\xBF\xBD"
                           "line\xC3\xA9.z64"));
    }
}

}  // namespace
