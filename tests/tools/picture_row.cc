// Makes the documentation's pictures from dumped textures: `swap-red-blue IN OUT`
// turns a red kart blue; `row OUT IN...` puts textures side by side at three
// times their size on a white ground; `decal IN OUT` paints a blue band
// across every 64-pixel row of cells of a sheet, over its opaque pixels;
// `join OUT IN...` puts textures side by side with a transparent gap;
// `stack OUT IN...` puts pictures of any size one under the other at three
// times their size on a white ground; `same A B` fails unless two PNG files
// hold the same pixels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "texture/texture.h"

namespace {

// Offers six small picture commands, one function each, chosen in `main` by the first argument and
// the number of arguments. Each loads its PNGs into arrays of RGBA pixels, addressed row by row as
// y * width + x, and either saves one new picture or, for `same`, only compares. The functions
// return the exit status, and those that write return 0 only when the save succeeded too. Loaded
// arrays belong to `pixels`, which releases them with free.
struct pixels_deleter {
    void operator()(rgba_pixel *p) const { std::free(p); }
};
using pixels = std::unique_ptr<rgba_pixel[], pixels_deleter>;

constexpr int kScale = 3;
// Counted in pixels of the finished picture, so the scale does not enlarge it.
constexpr int kGap = 8;

int swap_red_blue(const char *in, const char *out) {
    int32_t width = 0, height = 0;
    const pixels image(load_png_any_rgba(in, &width, &height));
    if (!image)
        return 1;
    // Green and alpha stay as they are: (200, 30, 10) becomes (10, 30, 200).
    for (int32_t k = 0; k < width * height; ++k)
        std::swap(image[k].red, image[k].blue);
    return save_rgba_png(image.get(), width, height, out) == 0 ? 0 : 1;
}

int row(const char *out, int count, char **in) {
    std::vector<pixels> images;
    int32_t width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        images.emplace_back(load_png_any_rgba(in[i], &width, &height));
        // The null test comes first, because the sizes may still be those of the previous picture
        // when loading fails.
        if (!images.back() || width != 64 || height != 64) {
            std::fprintf(stderr, "%s: not a 64 x 64 texture\n", in[i]);
            return 1;
        }
    }
    const int side = 64 * kScale;
    // One gap stands before each texture and one after the last. Two textures give 2 * 192 + 3 * 8
    // = 408 by 192 + 16 = 208 pixels.
    const int total_width = count * side + (count + 1) * kGap, total_height = side + 2 * kGap;
    std::vector<rgba_pixel> canvas(static_cast<size_t>(total_width) * total_height,
                                   rgba_pixel{255, 255, 255, 255});
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Integer division repeats each source pixel in a 3 x 3 square: x = 99, 100 and
                // 101 all read column 33.
                const rgba_pixel p = images[i][(y / kScale) * 64 + x / kScale];
                // Texture i starts at column 8 + i * 200, so the second one starts at 208. The
                // cast makes the row product a size_t before it can overflow an int.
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

int decal(const char *in, const char *out) {
    int32_t width = 0, height = 0;
    const pixels image(load_png_any_rgba(in, &width, &height));
    if (!image)
        return 1;
    for (int32_t y = 0; y < height; ++y) {
        // Keeps rows 26 to 33 of each 64, eight rows in the middle third of a cell. In the second
        // row of cells these are y = 90 to 97.
        if (y % 64 < 26 || y % 64 > 33)
            continue;
        // Columns 0 to 7 get the lighter blue, 8 to 15 the darker, and so on. A painted pixel is
        // replaced whole, so its alpha becomes 255.
        for (int32_t x = 0; x < width; ++x) {
            rgba_pixel &p = image[y * width + x];
            // Two shades of RGBA16 blue, a stripe every 8 pixels.
            if (p.alpha >= 128)
                p = x / 8 % 2 ? rgba_pixel{16, 74, 222, 255} : rgba_pixel{90, 164, 255, 255};
        }
    }
    return save_rgba_png(image.get(), width, height, out) == 0 ? 0 : 1;
}

// Gives up at the first picture that cannot be loaded and returns an empty vector, which callers
// take as failure; the size lists may then be partly filled. On success entry i of all three lists
// describes picture i.
std::vector<pixels> load_all(int count, char **in, std::vector<int32_t> *widths,
                             std::vector<int32_t> *heights) {
    std::vector<pixels> images;
    for (int i = 0; i < count; ++i) {
        int32_t width = 0, height = 0;
        images.emplace_back(load_png_any_rgba(in[i], &width, &height));
        if (!images.back())
            return {};
        widths->push_back(width);
        heights->push_back(height);
    }
    return images;
}

int join(const char *out, int count, char **in) {
    constexpr int kJoinGap = 4;
    std::vector<int32_t> widths, heights;
    const std::vector<pixels> images = load_all(count, in, &widths, &heights);
    if (images.empty())
        return 1;
    // Gaps stand only between textures, with no margin outside: three textures give 192 + 8 = 200
    // columns.
    const int total_width = count * 64 + (count - 1) * kJoinGap;
    // Alpha 0 everywhere makes the gaps transparent, as the loops below do not touch them.
    std::vector<rgba_pixel> canvas(static_cast<size_t>(total_width) * 64, rgba_pixel{0, 0, 0, 0});
    for (int i = 0; i < count; ++i) {
        // Checked before this picture's pixels are read with a fixed stride of 64. Nothing is
        // saved until all have passed.
        if (widths[i] != 64 || heights[i] != 64) {
            std::fprintf(stderr, "%s: not a 64 x 64 texture\n", in[i]);
            return 1;
        }
        // Copies transparent pixels too, alpha included, unlike `row`, which leaves its ground
        // showing there.
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x)
                canvas[static_cast<size_t>(y) * total_width + i * (64 + kJoinGap) + x] =
                    images[i][y * 64 + x];
        }
    }
    return save_rgba_png(canvas.data(), total_width, 64, out) == 0 ? 0 : 1;
}

int stack(const char *out, int count, char **in) {
    std::vector<int32_t> widths, heights;
    const std::vector<pixels> images = load_all(count, in, &widths, &heights);
    if (images.empty())
        return 1;
    // The height starts with the top gap and adds one below each picture, while the width follows
    // the widest. Pictures of 64 x 64 and 100 x 20 give 100 * 3 + 16 = 316 by 8 + 200 + 68 = 276.
    int total_width = 0, total_height = kGap;
    for (int i = 0; i < count; ++i) {
        total_width = std::max(total_width, widths[i] * kScale + 2 * kGap);
        total_height += heights[i] * kScale + kGap;
    }
    std::vector<rgba_pixel> canvas(static_cast<size_t>(total_width) * total_height,
                                   rgba_pixel{255, 255, 255, 255});
    int top = kGap;
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < heights[i] * kScale; ++y) {
            // Pictures start at the same left margin; to the right of a narrower one the white
            // ground remains.
            for (int x = 0; x < widths[i] * kScale; ++x) {
                const rgba_pixel p = images[i][(y / kScale) * widths[i] + x / kScale];
                if (p.alpha >= 128)
                    canvas[static_cast<size_t>(top + y) * total_width + kGap + x] = p;
            }
        }
        // Advances by the same amount that was added to `total_height`, so the last picture ends
        // one gap above the bottom edge.
        top += heights[i] * kScale + kGap;
    }
    return save_rgba_png(canvas.data(), total_width, total_height, out) == 0 ? 0 : 1;
}

int same(const char *a, const char *b) {
    int32_t width_a = 0, height_a = 0, width_b = 0, height_b = 0;
    const pixels image_a(load_png_any_rgba(a, &width_a, &height_a));
    const pixels image_b(load_png_any_rgba(b, &width_b, &height_b));
    if (!image_a || !image_b)
        return 1;
    // Sizes have to agree before the loop, which uses one index for both arrays.
    if (width_a != width_b || height_a != height_b) {
        std::fprintf(stderr, "%s is %d x %d, %s %d x %d\n", a, width_a, height_a, b, width_b,
                     height_b);
        return 1;
    }
    for (int32_t k = 0; k < width_a * height_a; ++k) {
        const rgba_pixel p = image_a[k], q = image_b[k];
        // The comparison is exact and covers the colour of fully transparent pixels as well.
        if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha) {
            // The index is turned back into column and row: with a width of 64, k = 130 is
            // reported as (2, 2).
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
    // The program name, the command and OUT take three arguments, so argc - 3 inputs remain.
    // Requiring four guarantees at least one input; `join` and `stack` depend on that, since they
    // treat an empty list as a failed load.
    if (argc >= 4 && std::strcmp(argv[1], "row") == 0)
        return row(argv[2], argc - 3, argv + 3);
    if (argc == 4 && std::strcmp(argv[1], "decal") == 0)
        return decal(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "join") == 0)
        return join(argv[2], argc - 3, argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "stack") == 0)
        return stack(argv[2], argc - 3, argv + 3);
    if (argc == 4 && std::strcmp(argv[1], "same") == 0)
        return same(argv[2], argv[3]);
    std::fprintf(stderr,
                 "Usage: picture_row swap-red-blue IN OUT | row OUT IN... | decal IN OUT | join "
                 "OUT IN... | stack OUT IN... | same A B\n");
    return 1;
}
