/*
 * Builds an HTML page of the listed textures, grouped by character palette, and writes it into the
 * PNG folder with the data, script and palette files it uses. format_gallery joins the parts into
 * one string; the helpers above it each return a piece of markup, or an empty string when there is
 * nothing to show. Links to pictures are relative to that folder, and which of them exist is
 * looked up while the page is formatted, so the textures and sheets have to be there first.
 * write_gallery does the writing and puts the page last.
 */
#include "list/gallery.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "list/escape.h"
#include "list/gallery_assets.h"
#include "list/gallery_data.h"
#include "list/table.h"
#include "rom/sheet.h"
#include "texture/texture.h"
#include "util/platform.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

constexpr int kPaletteEntries = 256;
// Textures are 64 x 64 and drawn at 3 x; the markup repeats these sizes as
// width and height attributes so the layout holds before any image loads.
constexpr int kDrawnSide = 192;
// The palette file's thumbnail, at 4 x.
constexpr int kPaletteFileScale = 4;
// Splits a palette of 256 into the character's entries 0 to 191 and the 64 wheel entries from 192
// on.
constexpr int kCharacterEntries = kCharacterPaletteSize / 2;

// Without the 0x prefix, so the same text serves in ids and data attributes; visible text adds the
// prefix itself.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// "pngs" and "pngs/" both give "pngs/index.html".
std::string join(const std::string &dir, const std::string &name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A folder that happens to have the picture's name does not count.
bool is_file(const std::string &path) {
    return status_of(path.c_str()).kind == path_kind::file;
}

// One cell per entry, in the colours rivtex gives them; transparent entries
// show the checkerboard.
std::string palette_cells(const rgba_pixel *colours, int first, int count) {
    std::string cells;
    // k counts from the start of the whole palette, so the first wheel cell is titled 192 and not
    // 0.
    for (int k = first; k < first + count; ++k) {
        const rgba_pixel &c = colours[k];
        // The longest cell, with a three-digit index, is 60 characters, so nothing is cut off
        // here.
        char cell[112];
        if (c.alpha == 0) {
            std::snprintf(cell, sizeof cell,
                          "<span class=\"clear\" title=\"%d transparent #%02X%02X%02X\"></span>", k,
                          c.red, c.green, c.blue);
        } else {
            std::snprintf(cell, sizeof cell,
                          "<span style=\"background:#%02X%02X%02X\" title=\"%d #%02X%02X%02X\">"
                          "</span>",
                          c.red, c.green, c.blue, k, c.red, c.green, c.blue);
        }
        cells += cell;
    }
    return cells;
}

// The palette file rivtex-list writes beside the page, at 4 x.
std::string palette_file_link(uint32_t palette) {
    const std::string name = palette_file_name(palette);
    return "<a class=\"palette-file\" href=\"" + name + "\"><img src=\"" + name + "\" width=\"" +
           std::to_string(kPaletteFileWidth * kPaletteFileScale) + "\" height=\"" +
           std::to_string(kPaletteFileHeight * kPaletteFileScale) + "\" alt=\"" + name +
           ": entries 0 to 191, 16 a row\"><span>" + name + "</span></a>";
}

std::string palette_strip(const ci_palette &palette, uint32_t palette_offset, uint32_t wheel_pal) {
    // The converted colours come back as a buffer that has to go to free, hence the deleter. If
    // the conversion fails, the strip is left out and the rest of the page is still made.
    std::unique_ptr<rgba_pixel[], decltype(&std::free)> colours(
        texels_to_rgba(palette.texels, kPaletteEntries, 1, 16), &std::free);
    if (!colours)
        return "";
    return "<div class=\"strip\">\n" + palette_file_link(palette_offset) +
           "\n<div class=\"cells\">" + palette_cells(colours.get(), 0, kCharacterEntries) +
           "</div>\n<div class=\"cells wheel\">" +
           palette_cells(colours.get(), kCharacterEntries, kPaletteEntries - kCharacterEntries) +
           "</div>\n<div class=\"legend\">0&#8211;191 character palette &#183; 192&#8211;255 "
           "wheel palette at 0x" +
           hex(wheel_pal) + "</div>\n</div>\n";
}

std::string texture_figure(const listed_texture &texture, const std::string &png_dir) {
    const rom::texture_block &block = texture.block;
    const std::string name = png_name(block.offset);
    const std::string offset = "0x" + hex(block.offset);
    const std::string side = std::to_string(kDrawnSide);
    // A texture that repeats an earlier one gets a class of its own here and a line naming the
    // other offset below; it is still drawn in full.
    std::string figure = std::string(texture.same_as ? "<figure class=\"repeats\"" : "<figure") +
                         " data-texture=\"" + hex(block.offset) + "\">";
    figure += "<div class=\"frame\">";
    // The folder is needed to look for the file, but the link uses the bare name because the page
    // lies beside it. A missing file gets a placeholder of text instead of a broken image.
    if (is_file(join(png_dir, name))) {
        figure += "<img src=\"" + html_escape(name) + "\" width=\"" + side + "\" height=\"" + side +
                  "\" alt=\"texture " + offset + "\">";
    } else {
        figure += "<div class=\"missing\">not dumped<small>" + html_escape(name) +
                  " is missing</small></div>";
    }
    figure += "</div><figcaption><span class=\"offset\">" + offset +
              "</span><span class=\"packed\">" + std::to_string(block.length) + " bytes</span>";
    if (texture.same_as)
        figure += "<span class=\"repeat\">repeats 0x" + hex(*texture.same_as) + "</span>";
    return figure + "</figcaption></figure>\n";
}

// The character's sheet, when rivtex-list -s wrote one into the folder.
std::string sheet_link(uint32_t palette, const std::string &png_dir) {
    // The name is built by the same function the import uses to look for a sheet, so both mean the
    // same file.
    const std::string name = rom::sheet_file_name(palette);
    if (!is_file(join(png_dir, name)))
        return "";
    return "<p class=\"sheet-file\"><a href=\"" + name + "\" data-sheet=\"" + hex(palette) + "\">" +
           name +
           "</a> &#183; every texture of this palette in one picture, to edit "
           "together</p>\n";
}

std::string count_text(size_t count) {
    return std::to_string(count) + (count == 1 ? " texture" : " textures");
}

// The textures of each character palette, in scan order.
std::string palette_sections(const inventory &listing, const std::string &png_dir) {
    std::string sections;
    const auto &textures = listing.textures;
    // Walks over runs of equal palette offsets: with palettes A, A, B the first section covers 0
    // and 1 and the second covers 2. This relies on a palette's textures being neighbours; a
    // palette that came back later would get a second section with the same id.
    for (size_t first = 0; first < textures.size();) {
        const uint32_t palette = textures[first].block.palette_offset;
        size_t end = first;
        // The first texture matches itself, so end moves by at least one and the outer loop ends.
        while (end < textures.size() && textures[end].block.palette_offset == palette)
            ++end;
        // The id has to stay in step with the "#palette-" links that palette_links writes. The
        // strip's colours come from the run's first texture, which stands for all of them as they
        // share the palette offset.
        sections +=
            "<section id=\"palette-" + hex(palette) + "\" data-palette-section=\"" + hex(palette) +
            "\">\n<h2>Palette 0x" + hex(palette) + " <span class=\"count\">&#183; " +
            count_text(end - first) + "</span></h2>\n" +
            palette_strip(texture_palette(listing, textures[first]), palette, listing.wheel_pal) +
            sheet_link(palette, png_dir) + "<div class=\"textures\">\n";
        for (size_t k = first; k < end; ++k)
            sections += texture_figure(textures[k], png_dir);
        sections += "</div>\n</section>\n";
        first = end;
    }
    return sections;
}

std::string palette_links(const inventory &listing) {
    std::string links;
    // Holds the palette linked last, with 0 for none yet. One link is made per run, matching the
    // sections.
    uint32_t previous = 0;
    for (const listed_texture &texture : listing.textures) {
        const uint32_t palette = texture.block.palette_offset;
        if (palette == previous)
            continue;
        links += "<a href=\"#palette-" + hex(palette) + "\">0x" + hex(palette) + "</a>";
        previous = palette;
    }
    return links.empty() ? "" : "<nav aria-label=\"Palettes\">" + links + "</nav>\n";
}

// Falls back to the file's name when the image carries none. The result is not yet escaped for
// HTML; format_gallery does that.
std::string title_of(const inventory &listing) {
    if (!listing.name.empty())
        return listing.name;
    return display_text(listing.path.substr(leaf_start(listing.path)));
}

// The import's output beside the image, never the image itself:
// "sample.z64" gives "sample-new.z64".
std::string new_rom_path(const std::string &rom) {
    const size_t leaf = leaf_start(rom);
    const size_t dot = rom.rfind('.');
    // A dot counts as the start of an extension only after the leaf's first character.
    // "my.dir/rom" gives "my.dir/rom-new", and ".z64" gives ".z64-new". Without an extension the
    // second substr starts at the end and is empty.
    const size_t stem_end = dot != std::string::npos && dot > leaf ? dot : rom.size();
    return rom.substr(0, stem_end) + "-new" + rom.substr(stem_end);
}

// Shown by the editor's script: where the downloaded palette files go and
// the command that takes them. Paths are shown as the ROM line shows them.
std::string editor_help(const inventory &listing, const std::string &png_dir) {
    // Absolute paths, so the command shown works from whatever directory it is pasted into.
    const std::string dir = absolute_path(png_dir);
    const std::string rom = absolute_path(listing.path);
    // Each path is quoted for the shell on its own, before any HTML escaping. The browser undoes
    // the escaping when it shows the text, so what is copied has the shell's quotes intact.
    const std::string command = "rivtex-import -d " + shell_word(dir) + " -o " +
                                shell_word(new_rom_path(rom)) + " " + shell_word(rom);
    return "<aside class=\"editor-help\" hidden=\"hidden\" data-editor-help=\"\">\n"
           "<h2>Recolour</h2>\n<p>Pick a colour for any of a palette&#8217;s entries 0&#8211;191, "
           "or shift them all with its sliders: every texture of that palette is redrawn at once, "
           "in the colours the game stores (RGBA16). Click a pixel of a texture to find the entry "
           "that paints it; hold &#8220;Show original&#8221; to compare with the dumped file. The "
           "64 wheel entries are shared by every character and are not edited here.</p>\n"
           "<p>Download the edited palettes, put the files into <code class=\"mono\" "
           "data-png-dir=\"\">" +
           html_escape(display_text(dir)) +
           "</code> beside the textures, then run:</p>\n<pre class=\"mono\" "
           "data-next-command=\"\">" +
           html_escape(display_text(command)) + "</pre>\n</aside>\n";
}

}  // namespace

// write_gallery uses this too, so a caller that names the page in a message names the file really
// written.
std::string gallery_path(const std::string &png_dir) {
    return join(png_dir, "index.html");
}

// Gives one message per failure: the system's reason when the path is missing, and a plain
// statement when something other than a directory is there.
bool check_gallery_dir(const std::string &png_dir) {
    const path_status status = status_of(png_dir.c_str());
    if (status.kind == path_kind::missing) {
        report_error("PNG directory \"%s\": %s\n", png_dir.c_str(),
                     error_text(status.error).c_str());
        return false;
    }
    if (status.kind != path_kind::directory) {
        report_error("PNG directory \"%s\" is not a directory\n", png_dir.c_str());
        return false;
    }
    return true;
}

std::string format_gallery(const inventory &listing, const std::string &png_dir) {
    // Escaped once here, as it goes into both the title element and the heading.
    const std::string title = html_escape(title_of(listing));
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>" +
        title + " &#183; kart textures</title>\n<style>" + std::string(gallery_style_sheet()) +
        "</style>\n</head>\n<body>\n<header>\n<h1>" + title +
        " <small>kart textures</small></h1>\n<p class=\"rom mono\">" +
        html_escape(rom_line(listing)) + "</p>\n<p class=\"summary mono\">" +
        html_escape(summary_line(listing)) + "</p>\n" + palette_links(listing) +
        "</header>\n<main>\n";
    // Without textures there is nothing to recolour, so the help is left out and one sentence
    // stands in for the sections.
    if (!listing.textures.empty())
        page += editor_help(listing, png_dir);
    if (listing.textures.empty())
        page += "<p class=\"empty\">No textures found in this image.</p>\n";
    page += palette_sections(listing, png_dir);
    // Scripts run in the order they appear, so the data file is loaded before the editor that
    // works on it. Standing at the end of the body, both find the sections above already parsed.
    page +=
        "</main>\n<footer>Written by rivtex-list beside the PNG files rivtex dumped; textures "
        "drawn at 3&#215;.</footer>\n<script src=\"" +
        std::string(kGalleryDataName) + "\"></script>\n<script src=\"" + kGalleryScriptName +
        "\"></script>\n</body>\n</html>\n";
    return page;
}

// The files are written in a chain that stops at the first failure. A failure can leave new
// palette, data or script files beside an older page, but the page itself is replaced only after
// the others succeeded.
bool write_gallery(const inventory &listing, const std::string &png_dir) {
    std::string data;
    // Formatted before anything is written, so a failure here leaves the folder as it was.
    if (!format_gallery_data(listing, &data))
        return false;
    const std::string page = format_gallery(listing, png_dir);
    const std::string_view script = gallery_editor_script();
    // The page last, so that every file it reads is there when it appears.
    return write_palette_files(listing, png_dir) &&
           replace_file(join(png_dir, kGalleryDataName).c_str(),
                        reinterpret_cast<const uint8_t *>(data.data()), data.size()) &&
           replace_file(join(png_dir, kGalleryScriptName).c_str(),
                        reinterpret_cast<const uint8_t *>(script.data()), script.size()) &&
           replace_file(gallery_path(png_dir).c_str(),
                        reinterpret_cast<const uint8_t *>(page.data()), page.size());
}

}  // namespace rivtex::list
