// Makes the documentation's pictures from dumped textures: `swap-red-blue IN OUT`
// turns a red kart blue; `row OUT IN...` puts textures side by side at three
// times their size on a white ground; `same A B` fails unless two PNG files
// hold the same pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "texture/texture.h"

namespace {

struct pixels_deleter {
    void operator()(rgba_pixel *p) const { std::free(p); }
};
using pixels = std::unique_ptr<rgba_pixel[], pixels_deleter>;

constexpr int kScale = 3;
constexpr int kGap = 8;

int swap_red_blue(const char *in, const char *out) {
    int32_t width = 0, height = 0;
    const pixels image(load_png_any_rgba(in, &width, &height));
    if (!image)
        return 1;
    for (int32_t k = 0; k < width * height; ++k)
        std::swap(image[k].red, image[k].blue);
    return save_rgba_png(image.get(), width, height, out) == 0 ? 0 : 1;
}

int row(const char *out, int count, char **in) {
    std::vector<pixels> images;
    int32_t width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        images.emplace_back(load_png_any_rgba(in[i], &width, &height));
        if (!images.back() || width != 64 || height != 64) {
            std::fprintf(stderr, "%s: not a 64 x 64 texture\n", in[i]);
            return 1;
        }
    }
    const int side = 64 * kScale;
    const int total_width = count * side + (count + 1) * kGap, total_height = side + 2 * kGap;
    std::vector<rgba_pixel> canvas(static_cast<size_t>(total_width) * total_height,
                                   rgba_pixel{255, 255, 255, 255});
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const rgba_pixel p = images[i][(y / kScale) * 64 + x / kScale];
                rgba_pixel &c = canvas[static_cast<size_t>(y + kGap) * total_width + kGap +
                                       i * (side + kGap) + x];
                // Transparent pixels show the ground.
                if (p.alpha >= 128)
                    c = p;
            }
        }
    }
    return save_rgba_png(canvas.data(), total_width, total_height, out) == 0 ? 0 : 1;
}

int same(const char *a, const char *b) {
    int32_t width_a = 0, height_a = 0, width_b = 0, height_b = 0;
    const pixels image_a(load_png_any_rgba(a, &width_a, &height_a));
    const pixels image_b(load_png_any_rgba(b, &width_b, &height_b));
    if (!image_a || !image_b)
        return 1;
    if (width_a != width_b || height_a != height_b) {
        std::fprintf(stderr, "%s is %d x %d, %s %d x %d\n", a, width_a, height_a, b, width_b,
                     height_b);
        return 1;
    }
    for (int32_t k = 0; k < width_a * height_a; ++k) {
        const rgba_pixel p = image_a[k], q = image_b[k];
        if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha) {
            std::fprintf(stderr, "%s and %s differ first at (%d, %d)\n", a, b, k % width_a,
                         k / width_a);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "swap-red-blue") == 0)
        return swap_red_blue(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "row") == 0)
        return row(argv[2], argc - 3, argv + 3);
    if (argc == 4 && std::strcmp(argv[1], "same") == 0)
        return same(argv[2], argv[3]);
    std::fprintf(stderr, "Usage: picture_row swap-red-blue IN OUT | row OUT IN... | same A B\n");
    return 1;
}
