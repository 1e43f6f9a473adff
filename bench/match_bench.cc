// rgba_to_ci8 on kart textures: every pixel a palette colour, and a tenth of
// them one step off, which needs the nearest search.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "rom/testing/sample_rom.h"
#include "texture/texture.h"

namespace {

// Times rgba_to_ci8 on 64 drawn karts, either with exact palette colours or with a tenth of the
// pixels one step off. make_texture decodes a kart through its palette and derives the second
// version from the first, so both cases match the same picture. BM_Match prepares the textures
// before its loop and then cycles through them.
struct sample_texture {
    ci_palette palette;
    std::vector<uint8_t> indices;
    std::vector<rgba_pixel> exact, off;
};

sample_texture make_texture(uint32_t seed) {
    sample_texture t;
    const std::vector<uint8_t> character = rivtex::sample::character_palette(seed % 8);
    const std::vector<uint8_t> wheels = rivtex::sample::wheel_palette();
    std::copy(character.begin(), character.end(), t.palette.texels);
    // The wheel colours follow the character's without a gap, so one index range covers both.
    std::copy(wheels.begin(), wheels.end(), t.palette.texels + character.size());
    t.indices = rivtex::sample::draw_kart(seed);
    rgba_pixel *pixels = ci8_to_rgba(t.indices.data(), &t.palette, 64, 64, 16);
    t.exact.assign(pixels, pixels + 4096);
    std::free(pixels);
    t.off = t.exact;
    // Steps of 10 from 0 change 410 of the 4096 pixels.
    for (size_t k = 0; k < t.off.size(); k += 10)
        t.off[k].red ^= 1;
    return t;
}

void BM_Match(benchmark::State &state) {
    const bool off = state.range(0) != 0;
    std::vector<sample_texture> textures;
    for (uint32_t seed = 0; seed < 64; ++seed)
        textures.push_back(make_texture(seed));
    std::vector<uint8_t> out(4096);
    size_t n = 0;
    while (state.KeepRunning()) {
        // Taking turns among the textures keeps one picture from deciding the result.
        const sample_texture &t = textures[n++ % textures.size()];
        rgba_to_ci8((off ? t.off : t.exact).data(), &t.palette, 64, 64, t.indices.data(),
                    out.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Match)->ArgName("tenth_off")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
