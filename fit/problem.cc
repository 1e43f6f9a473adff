/*
 * Turns the caller's input into a Problem, writes finished images as MIO0 blocks, and measures
 * their error. load() must succeed before total_error() can use the Problem, while fit_measure()
 * works straight from the caller's input.
 */
#include <cstring>
#include <new>

#include "fit/fit_internal.h"
#include "mio0/mio0.h"

namespace rivtex::fit_detail {

// The Problem keeps pointers to matched, entries and own, so those arrays must outlive it. On
// false it may be partly filled and must not be used.
bool load(const fit_input *input, Problem &problem) {
    if (!input || !input->matched || !input->own || !input->entries || input->count < 1 ||
        input->count > kMaxCount)
        return false;
    problem.n = input->count;
    problem.budget = input->budget;
    problem.matched = input->matched;
    problem.entries = input->entries;
    problem.own_colours = input->own;
    bool has_kind[2] = {false, false};
    for (int e = 0; e < 256; ++e) {
        problem.entry_rgb[e] = expand(input->entries[e]);
        problem.entry_opaque[e] = is_opaque(input->entries[e]);
        problem.entry_shade[e] = shade_of(problem.entry_rgb[e], problem.entry_opaque[e]);
        has_kind[problem.entry_opaque[e]] = true;
    }
    const auto n = static_cast<size_t>(input->count);
    problem.own.resize(n);
    problem.opaque.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const bool opaque = is_opaque(input->own[i]);
        // A pixel and its matched entry must both be opaque or both transparent, so the nearest
        // search finds at least one entry of the pixel's kind.
        if (!has_kind[opaque] || problem.entry_opaque[input->matched[i]] != opaque)
            return false;
        problem.own[i] = expand(input->own[i]);
        problem.opaque[i] = opaque;
    }
    return true;
}

// The token lengths must add up to n, since p walks indices by them.
int32_t write_parse(const std::vector<Token> &parse, const uint8_t *indices, int32_t n,
                    uint8_t *block) {
    const auto size = static_cast<size_t>(n);
    // Room for the worst case of n tokens: a flag bit, a two-byte pair and a literal byte for
    // each. With n = 10 that is 2 + 30 = 32 bytes, pairs starting at 2 and literals at 22.
    std::vector<uint8_t> areas((size + 7) / 8 + 3 * size, 0);
    mio0_detail::Tokens tokens;
    tokens.flags = areas.data();
    tokens.pairs = tokens.flags + (size + 7) / 8;
    tokens.literals = tokens.pairs + 2 * size;
    int32_t p = 0;
    for (const Token &token : parse) {
        if (token.length == 1) {
            tokens.literal(indices[p]);
        } else {
            tokens.pair(mio0_detail::Match{token.length, token.distance});
        }
        p += token.length;
    }
    return mio0_detail::write_block(tokens, static_cast<uint32_t>(n), block);
}

// The rate-distortion search takes a negative result as failure.
int32_t smallest_block(const uint8_t *indices, int32_t n, uint8_t *block) {
    return mio0_compress_smallest(indices, n, block);
}

uint64_t total_error(const Problem &problem, const uint8_t *indices) {
    uint64_t error = 0;
    for (int32_t i = 0; i < problem.n; ++i)
        error += problem.error(i, indices[i]);
    return error;
}

}  // namespace rivtex::fit_detail

// Unlike load(), checks nothing, so the input must already be valid. Transparent pixels count in
// none of the figures.
extern "C" void fit_measure(const fit_input *input, const uint8_t *indices, fit_stats *stats) {
    using namespace rivtex::fit_detail;
    *stats = fit_stats{0, 0, 0, 0};
    for (int32_t i = 0; i < input->count; ++i) {
        const uint16_t own = input->own[i];
        if (!is_opaque(own))
            continue;
        const uint16_t fitted = input->entries[indices[i]];
        const uint32_t distance = squared_distance(expand(own), expand(fitted));
        stats->error += distance;
        stats->max_distance = distance > stats->max_distance ? distance : stats->max_distance;
        // Compares colours, not indices: moving to another entry of the same colour is no change.
        stats->changed += fitted != input->entries[input->matched[i]];
        ++stats->opaque;
    }
}
