#include "list/gallery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "list/escape.h"
#include "list/gallery_style.h"
#include "list/table.h"
#include "texture/texture.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

constexpr int kPaletteEntries = 256;
constexpr int kCharacterEntries = kCharacterPaletteSize / 2;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

std::string join(const std::string &dir, const std::string &name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool is_file(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// One cell per entry, in the colours rivtex gives them; transparent entries
// show the checkerboard.
std::string palette_cells(const rgba_pixel *colours, int first, int count) {
    std::string cells;
    for (int k = first; k < first + count; ++k) {
        const rgba_pixel &c = colours[k];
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

std::string palette_strip(const ci_palette &palette, uint32_t wheel_pal) {
    std::unique_ptr<rgba_pixel[], decltype(&std::free)> colours(
        texels_to_rgba(palette.texels, kPaletteEntries, 1, 16), &std::free);
    if (!colours)
        return "";
    return "<div class=\"strip\">\n<div class=\"cells\">" +
           palette_cells(colours.get(), 0, kCharacterEntries) +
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
    std::string figure = texture.same_as ? "<figure class=\"repeats\">" : "<figure>";
    figure += "<div class=\"frame\">";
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

std::string count_text(size_t count) {
    return std::to_string(count) + (count == 1 ? " texture" : " textures");
}

// The textures of each character palette, in scan order.
std::string palette_sections(const inventory &listing, const std::string &png_dir) {
    std::string sections;
    const auto &textures = listing.textures;
    for (size_t first = 0; first < textures.size();) {
        const uint32_t palette = textures[first].block.palette_offset;
        size_t end = first;
        while (end < textures.size() && textures[end].block.palette_offset == palette)
            ++end;
        sections += "<section id=\"palette-" + hex(palette) + "\">\n<h2>Palette 0x" + hex(palette) +
                    " <span class=\"count\">&#183; " + count_text(end - first) + "</span></h2>\n" +
                    palette_strip(texture_palette(listing, textures[first]), listing.wheel_pal) +
                    "<div class=\"textures\">\n";
        for (size_t k = first; k < end; ++k)
            sections += texture_figure(textures[k], png_dir);
        sections += "</div>\n</section>\n";
        first = end;
    }
    return sections;
}

std::string palette_links(const inventory &listing) {
    std::string links;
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

std::string title_of(const inventory &listing) {
    if (!listing.name.empty())
        return listing.name;
    const size_t slash = listing.path.rfind('/');
    return display_text(slash == std::string::npos ? listing.path : listing.path.substr(slash + 1));
}

}  // namespace

std::string gallery_path(const std::string &png_dir) {
    return join(png_dir, "index.html");
}

bool check_gallery_dir(const std::string &png_dir) {
    struct stat status;
    if (::stat(png_dir.c_str(), &status) != 0) {
        report_error("PNG directory \"%s\": %s\n", png_dir.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        report_error("PNG directory \"%s\" is not a directory\n", png_dir.c_str());
        return false;
    }
    return true;
}

std::string format_gallery(const inventory &listing, const std::string &png_dir) {
    const std::string title = html_escape(title_of(listing));
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>" +
        title + " &#183; kart textures</title>\n<style>" + kGalleryStyle +
        "</style>\n</head>\n<body>\n<header>\n<h1>" + title +
        " <small>kart textures</small></h1>\n<p class=\"rom mono\">" +
        html_escape(rom_line(listing)) + "</p>\n<p class=\"summary mono\">" +
        html_escape(summary_line(listing)) + "</p>\n" + palette_links(listing) +
        "</header>\n<main>\n";
    if (listing.textures.empty())
        page += "<p class=\"empty\">No textures found in this image.</p>\n";
    page += palette_sections(listing, png_dir);
    page +=
        "</main>\n<footer>Written by rivtex-list beside the PNG files rivtex dumped; textures "
        "drawn at 3&#215;.</footer>\n</body>\n</html>\n";
    return page;
}

bool write_gallery(const inventory &listing, const std::string &png_dir) {
    const std::string page = format_gallery(listing, png_dir);
    return replace_file(gallery_path(png_dir).c_str(),
                        reinterpret_cast<const uint8_t *>(page.data()), page.size());
}

}  // namespace rivtex::list
