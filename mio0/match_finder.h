// The compressor's match search. At each position it finds the longest
// earlier match within the window, capped, and among equal lengths the
// farthest: the choice an exhaustive scan of the window makes, found without
// looking at every candidate.
#ifndef RIVTEX_MATCH_FINDER_H
#define RIVTEX_MATCH_FINDER_H

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace rivtex::mio0_detail {

constexpr int32_t kWindow = 4096;
constexpr int32_t kMinMatch = 3;
constexpr int32_t kMaxMatch = 18;

struct Match {
    int32_t length;  // below kMinMatch when no back-reference can be taken
    int32_t distance;
};

// Positions with three bytes left are indexed by those three bytes: one chain
// per hash bucket, from the oldest entry to the newest. The window slides by
// dropping its oldest position, which always sits in the head entry of its
// chain, so a walk from the head meets candidates farthest first and can stop
// at the first one that reaches the cap: no later one can be longer.
//
// A run position (one whose three bytes are equal) does not get an entry of
// its own when the position before it is one of the same run: the run's
// entry stands for the whole stretch, from its oldest position still in the
// window to three bytes before the run's end. Every position of a stretch
// matches a run at the current position in a way its run length decides, so
// find() settles a stretch with arithmetic and at most one comparison, and a
// long run is one chain step, not thousands.
class MatchFinder {
public:
    static constexpr int32_t kNone = -1;

    // Bytes of working memory for an input of n bytes; int32_t-aligned.
    static uint64_t memory_size(int32_t n) {
        return sizeof(int32_t) * (2 * uint64_t{kWindow} + 2 * (uint64_t{1} << bucket_bits(n)));
    }

    MatchFinder(const uint8_t *src, int32_t n, void *memory)
        : src_(src), n_(n), shift_(32 - bucket_bits(n)) {
        int32_t *words = static_cast<int32_t *>(memory);
        const int32_t buckets = int32_t{1} << bucket_bits(n);
        next_ = words;
        run_end_ = next_ + kWindow;
        oldest_ = run_end_ + kWindow;
        newest_ = oldest_ + buckets;
        // newest_ is read only for a bucket whose oldest_ is set.
        std::memset(oldest_, 0xFF, sizeof(int32_t) * static_cast<size_t>(buckets));
    }

    // Indexes every position before p that has three bytes left.
    void insert_up_to(int32_t p) {
        const int32_t end = p < n_ - 2 ? p : n_ - 2;
        const uint8_t *s = src_;
        int32_t run_end_seen = run_end_seen_;
        int32_t y = inserted_;
        for (; y < end; ++y) {
            if (y >= kWindow) evict(y - kWindow);
            const uint8_t c = s[y];
            const bool in_run = c == s[y + 1] && c == s[y + 2];
            // Positions arrive in order: a run position below the end of the
            // last run seen belongs to that run's stretch.
            if (in_run && y < run_end_seen) continue;
            const int32_t at = slot(y);
            const uint32_t h = bucket(key_of(y));
            next_[at] = kNone;
            if (oldest_[h] == kNone) {
                oldest_[h] = y;
            } else {
                next_[slot(newest_[h])] = y;
            }
            newest_[h] = y;
            if (in_run) {
                int32_t e = y + 3;
                while (e < n_ && s[e] == c) ++e;
                run_end_seen = e;
                run_end_[at] = e;
            }
        }
        inserted_ = y;
        run_end_seen_ = run_end_seen;
    }

    // The choice at p, for m = the longest length allowed there (3 to 18, at
    // most n - p); positions before p must be indexed.
    Match find(int32_t p, int32_t m) const {
        const uint8_t *s = src_;
        const uint8_t c = s[p];
        int32_t best = kMinMatch - 1;
        int32_t best_q = 0;
        int32_t q = oldest_[bucket(key_at_end(p))];
        if (!(c == s[p + 1] && c == s[p + 2])) {
            const uint32_t key = key_at_end(p);
            for (; q != kNone; q = next_[slot(q)]) {
                // Only a candidate that also matches byte `best` can be longer.
                if (key_of(q) != key || s[q + best] != s[p + best]) continue;
                const int32_t length = match_length(s + q, s + p, m);
                if (length > best) {
                    best = length;
                    best_q = q;
                    if (best == m) break;
                }
            }
        } else {
            // p starts a run of c that is `run` bytes long, counted up to m.
            int32_t run = kMinMatch;
            while (run < m && s[p + run] == c) ++run;
            for (; q != kNone; q = next_[slot(q)]) {
                if (!(s[q] == c && s[q + 1] == c && s[q + 2] == c)) continue;
                // The stretch q .. e - 3 of a run of c that ends at e. Its
                // position q' has run length r' = e - q' and matches r' when
                // r' < run, exactly run when r' > run (p's run ends first),
                // and run plus whatever follows both runs when r' = run.
                const int32_t e = run_end_[slot(q)];
                const int32_t longest = e - q;
                if (longest < run) {
                    if (longest > best) {
                        best = longest;
                        best_q = q;
                    }
                    continue;
                }
                if (run == m) {
                    best = m;
                    best_q = q;
                    break;
                }
                if (longest > run && run > best) {
                    best = run;
                    best_q = q;
                }
                // Only q' = e - run can match beyond the run; it is no
                // candidate when it is p itself (p's own run).
                const int32_t same = e - run;
                if (same >= p) continue;
                if (best >= run && s[e + (best - run)] != s[p + best]) continue;
                const int32_t length = run + match_length(s + e, s + p + run, m - run);
                if (length > best) {
                    best = length;
                    best_q = same;
                    if (best == m) break;
                }
            }
        }
        if (best < kMinMatch) return Match{0, 0};
        return Match{best, p - best_q};
    }

private:
    static int32_t bucket_bits(int32_t n) {
        int32_t bits = 9;
        while (bits < 14 && (int64_t{1} << bits) < n) ++bits;
        return bits;
    }
    static int32_t slot(int32_t q) { return q & (kWindow - 1); }

    // The three bytes at x as one value; x + 4 <= n, true of every candidate.
    uint32_t key_of(int32_t x) const {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t word;
            std::memcpy(&word, src_ + x, 4);
            return word & 0xFFFFFF;
        }
        return key_at_end(x);
    }
    // The same value where only x + 3 <= n is known.
    uint32_t key_at_end(int32_t x) const {
        return uint32_t{src_[x]} | uint32_t{src_[x + 1]} << 8 | uint32_t{src_[x + 2]} << 16;
    }
    uint32_t bucket(uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }

    // How many of the m bytes at b equal those at a; a < b and b + m <= end
    // of input.
    int32_t match_length(const uint8_t *a, const uint8_t *b, int32_t m) const {
        if constexpr (std::endian::native == std::endian::little) {
            if (src_ + n_ - b >= 24) {  // three words from b, and from a < b, are inside
                for (int32_t length = 0; length < m; length += 8) {
                    uint64_t x, y;
                    std::memcpy(&x, a + length, 8);
                    std::memcpy(&y, b + length, 8);
                    if (x != y) {
                        const int32_t found = length + std::countr_zero(x ^ y) / 8;
                        return found < m ? found : m;
                    }
                }
                return m;
            }
        }
        int32_t length = 0;
        while (length < m && a[length] == b[length]) ++length;
        return length;
    }

    // x leaves the window. Older than every other indexed position, it is
    // the oldest position of its chain's head entry; a stretch entry moves on
    // to the stretch's next position, if it has one.
    void evict(int32_t x) {
        const uint8_t *s = src_;
        const uint32_t h = bucket(key_of(x));
        const int32_t at = slot(x);
        assert(oldest_[h] == x);
        if (s[x] == s[x + 1] && s[x] == s[x + 2]) {
            const int32_t e = run_end_[at];
            if (x + 1 <= e - 3) {
                const int32_t to = slot(x + 1);
                next_[to] = next_[at];
                run_end_[to] = e;
                oldest_[h] = x + 1;
                if (newest_[h] == x) newest_[h] = x + 1;
                return;
            }
        }
        oldest_[h] = next_[at];
    }

    const uint8_t *src_;
    int32_t n_;
    int32_t shift_;
    int32_t inserted_ = 0;
    int32_t run_end_seen_ = 0;
    int32_t *next_;     // per window slot of an entry: the chain's next entry
    int32_t *run_end_;  // per window slot of a stretch entry: where its run ends
    int32_t *oldest_;   // per bucket: the chain's head entry, or kNone
    int32_t *newest_;   // per bucket: the chain's last entry
};

}  // namespace rivtex::mio0_detail

#endif
