// The fit: for random images, palettes and budgets, every block that fits
// inflates to the indices returned, no pixel changes kind, the exchange of
// equal colours changes no colour, and the fit fits whenever the baseline
// does.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fit/fit.h"
#include "mio0/mio0.h"

namespace {

constexpr size_t kMostPixels = 600;

// The input as it is read: a few header bytes, then the pixels' colours;
// past its end the pixels repeat from further back, as textures do.
struct Reader {
    const uint8_t *data;
    size_t size, at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
};

uint32_t distance(uint16_t a, uint16_t b) {
    uint32_t sum = 0;
    for (int shift : {11, 6, 1}) {
        const int d = static_cast<int>((a >> shift & 31u) * 255 / 31) -
                      static_cast<int>((b >> shift & 31u) * 255 / 31);
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

struct Result {
    int32_t length;
    std::vector<uint8_t> indices, block;
};

// Runs one function and aborts on a result that breaks its contract.
Result check(int32_t (*function)(const fit_input *, uint8_t *, uint8_t *), const fit_input &input) {
    const auto n = static_cast<size_t>(input.count);
    Result r{0, std::vector<uint8_t>(n), std::vector<uint8_t>(MIO0_MAX_BLOCK_SIZE(n))};
    r.length = function(&input, r.indices.data(), r.block.data());
    if (r.length < 0)
        return r;
    if (r.length > input.budget)
        std::abort();
    std::vector<uint8_t> inflated(n);
    uint32_t length = 0;
    if (mio0_inflate(r.block.data(), static_cast<uint32_t>(r.length), inflated.data(), &length) !=
            input.count ||
        length != static_cast<uint32_t>(r.length) || inflated != r.indices)
        std::abort();
    uint64_t error = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t own = input.own[i], given = input.entries[r.indices[i]];
        if ((own & 1) != (given & 1))
            std::abort();
        error += (own & 1) ? distance(own, given) : 0;
    }
    fit_stats stats;
    fit_measure(&input, r.indices.data(), &stats);
    if (stats.error != error)
        std::abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const size_t n = 1 + (in.byte() << 8 | in.byte()) % kMostPixels;
    const int room = 30 + in.byte() % 90;  // percent of the matched image's smallest block
    const int transparent = in.byte() % 4;
    const int distinct = 1 + in.byte();  // entries beyond it repeat earlier colours
    std::vector<uint16_t> entries(256);
    for (int e = 0; e < 256; ++e) {
        const auto colour = static_cast<uint16_t>(in.byte() << 8 | in.byte());
        entries[static_cast<size_t>(e)] =
            e >= distinct ? entries[static_cast<size_t>(e % distinct)]
                          : static_cast<uint16_t>(e < transparent ? colour & ~1u : colour | 1u);
    }
    std::vector<uint16_t> own(n);
    std::vector<uint8_t> matched(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t how = in.byte();
        own[i] = how < 128 && i > 0 ? own[i - 1 - how % i]
                                    : static_cast<uint16_t>(in.byte() << 8 | in.byte());
        // The nearest entry of the pixel's kind, as the import matches.
        uint32_t best = UINT32_MAX;
        for (int e = 0; e < 256; ++e) {
            if ((entries[static_cast<size_t>(e)] & 1) != (own[i] & 1))
                continue;
            const uint32_t d = (own[i] & 1) ? distance(own[i], entries[static_cast<size_t>(e)]) : 0;
            if (d < best) {
                best = d;
                matched[i] = static_cast<uint8_t>(e);
            }
        }
        if (best == UINT32_MAX)
            matched[i] = 0;  // no entry of its kind: every function refuses the input
    }
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(n));
    const int32_t smallest =
        mio0_compress_smallest(matched.data(), static_cast<int32_t>(n), block.data());
    const fit_input input{matched.data(), own.data(), entries.data(), static_cast<int32_t>(n),
                          smallest * room / 100};

    const Result equal = check(fit_equal_colours, input);
    const Result baseline = check(fit_baseline, input);
    const Result fitted = check(fit_indices, input);
    const bool refused = equal.length == -2;
    if ((baseline.length == -2) != refused || (fitted.length == -2) != refused)
        std::abort();
    if (equal.length >= 0) {
        for (size_t i = 0; i < n; ++i) {
            if (entries[equal.indices[i]] != entries[matched[i]])
                std::abort();
        }
    }
    if (baseline.length >= 0 && fitted.length < 0)
        std::abort();
    return 0;
}
