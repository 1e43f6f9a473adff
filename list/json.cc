#include "list/json.h"

#include <cstdio>

#include "list/escape.h"

namespace rivtex::list {

namespace {

std::string member(const char *key, const std::string &value) {
    return std::string("\"") + key + "\": " + value;
}

std::string number(uint64_t value) {
    return std::to_string(value);
}

std::string rom_object(const inventory &listing) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(listing.crc32));
    return "{" + member("path", json_string(listing.path)) + ", " +
           member("size", number(listing.size)) + ", " +
           member("byte_order", json_string(rom::byte_order_name(listing.stored))) + ", " +
           member("crc32", json_string(crc)) + ", " + member("name", json_string(listing.name)) +
           ", " + member("game_code", json_string(listing.game_code)) + "}";
}

std::string texture_object(const listed_texture &texture) {
    const rom::texture_block &block = texture.block;
    return "{" + member("offset", number(block.offset)) + ", " +
           member("packed", number(block.length)) + ", " + member("room", number(block.room)) +
           ", " + member("palette", number(block.palette_offset)) + ", " +
           member("png", json_string(png_name(block.offset))) + ", " +
           member("same_as", texture.same_as ? number(*texture.same_as) : "null") + "}";
}

}  // namespace

std::string format_json(const inventory &listing) {
    std::string json = "{\n  " + member("rom", rom_object(listing)) + ",\n  " +
                       member("wheel_palette", number(listing.wheel_pal)) + ",\n  " +
                       member("textures", "[");
    const char *separator = "\n    ";
    for (const listed_texture &texture : listing.textures) {
        json += separator + texture_object(texture);
        separator = ",\n    ";
    }
    json += listing.textures.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
}

}  // namespace rivtex::list
