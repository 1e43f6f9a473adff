#include "list/json.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace rivtex::list {

namespace {

// Keys in the order they are set, as a reader of the text expects them.
using json = nlohmann::ordered_json;

json rom_object(const inventory &listing) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(listing.crc32));
    json rom;
    rom["path"] = listing.path;
    rom["size"] = listing.size;
    rom["byte_order"] = rom::byte_order_name(listing.stored);
    rom["crc32"] = crc;
    rom["name"] = listing.name;
    rom["game_code"] = listing.game_code;
    return rom;
}

json texture_object(const listed_texture &texture) {
    const rom::texture_block &block = texture.block;
    json object;
    object["offset"] = block.offset;
    object["packed"] = block.length;
    object["room"] = block.room;
    object["palette"] = block.palette_offset;
    object["png"] = png_name(block.offset);
    object["same_as"] = texture.same_as ? json(*texture.same_as) : json(nullptr);
    return object;
}

}  // namespace

std::string format_json(const inventory &listing) {
    json document;
    document["rom"] = rom_object(listing);
    document["wheel_palette"] = listing.wheel_pal;
    document["textures"] = json::array();
    for (const listed_texture &texture : listing.textures)
        document["textures"].push_back(texture_object(texture));
    // A path is bytes, not always UTF-8: what is not becomes U+FFFD.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace rivtex::list
