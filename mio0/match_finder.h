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
#include <numeric>

namespace rivtex::mio0_detail {

constexpr int32_t kWindow = 4096;
constexpr int32_t kMinMatch = 3;
constexpr int32_t kMaxMatch = 18;
constexpr int32_t kLongKey = 5;

struct Match {
    int32_t length;  // below kMinMatch when no back-reference can be taken
    int32_t distance;
};

// Two kinds of index over the positions in the window that have three bytes
// left, both kept in chains from the oldest entry to the newest. The window
// slides by dropping its oldest position, which always belongs to the head
// entry of its chain, so a walk from the head meets candidates farthest first
// and can stop at the first one that reaches the cap: no later one is longer.
//
// A position whose three bytes differ is an entry of the chain of its hash
// bucket and, when it has kLongKey bytes left, of a second chain hashed on
// those: a small alphabet makes three-byte chains long, and the longer key
// keeps the walk short whenever some candidate matches that far.
//
// A run position (three equal bytes) is not indexed by itself: each run of a
// byte value c at least three long is one stretch entry in the chain of c,
// standing for the positions from the run's start (or the window's) to three
// bytes before its end. How such a position matches a run at the current
// position follows from the two run lengths alone, so find() settles a whole
// stretch with arithmetic and at most one comparison, and a long run costs
// one step instead of thousands.
class MatchFinder {
  public:
    // Bytes of working memory for an input of n bytes; int32_t-aligned.
    static uint64_t memory_size(int32_t n) {
        return sizeof(Stretch) * uint64_t{kWindow} + sizeof(int32_t) * 2 * 256 +
               2 * sizeof(uint16_t) * (uint64_t{kWindow} + 2 * (uint64_t{1} << bucket_bits(n)));
    }

    MatchFinder(const uint8_t *src, int32_t n, void *memory)
        : src_(src), n_(n), shift_(32 - bucket_bits(n)) {
        const int32_t buckets = int32_t{1} << bucket_bits(n);
        stretches_ = static_cast<Stretch *>(memory);
        run_oldest_ = reinterpret_cast<int32_t *>(stretches_ + kWindow);
        run_newest_ = run_oldest_ + 256;
        next_ = reinterpret_cast<uint16_t *>(run_newest_ + 256);
        tail_ = next_ + kWindow + buckets;
        long_next_ = tail_ + buckets;
        long_tail_ = long_next_ + kWindow + buckets;
        // A stretch chain's newest entry is read only when its oldest is set.
        std::memset(run_oldest_, 0xFF, sizeof(int32_t) * 256);
        std::memset(next_ + kWindow, 0xFF, sizeof(uint16_t) * static_cast<size_t>(buckets));
        std::memset(long_next_ + kWindow, 0xFF, sizeof(uint16_t) * static_cast<size_t>(buckets));
        fill_tails(tail_, buckets);
        fill_tails(long_tail_, buckets);
    }

    // Indexes every position before p that has three bytes left, and drops
    // those the window leaves behind.
    void insert_up_to(int32_t p) {
        const int32_t end = p < n_ - 2 ? p : n_ - 2;
        while (inserted_ < end) {
            // Steps short enough that the window's oldest survivor, where a
            // stretch entry may move, is indexed before the step begins.
            const int32_t step_end = end - inserted_ > kWindow / 2 ? inserted_ + kWindow / 2 : end;
            if (step_end > kWindow)
                evict_before(step_end - kWindow);
            insert_before(step_end);
        }
    }

    // The choice at p, for m = the longest length allowed there (3 to 18, at
    // most n - p); positions before p must be indexed.
    Match find(int32_t p, int32_t m) const {
        const uint8_t *s = src_;
        const uint8_t c = s[p];
        int32_t best = kMinMatch - 1;
        int32_t best_q = 0;
        if (!(c == s[p + 1] && c == s[p + 2])) {
            // Candidates that match kLongKey bytes or more are all in p's
            // long chain, usually a short one; only when it holds none must
            // the three-byte chain be walked, and then no candidate can
            // match more than kLongKey - 1 bytes.
            const uint32_t key = key_at_end(p);
            const uint32_t first = next_[kWindow + bucket(key)];
            if (first == kEmpty)
                return Match{0, 0};
            int32_t limit = m;
            if (m >= kLongKey) {
                const uint64_t long_key = long_key_of(p);
                for (uint32_t at = long_next_[kWindow + long_bucket(long_key)]; at != kEmpty;
                     at = long_next_[at]) {
                    const int32_t q = position(p, at);
                    // Only a candidate that also matches byte `best` can be longer.
                    if (long_key_of(q) != long_key || s[q + best] != s[p + best])
                        continue;
                    const int32_t length = match_length(s + q, s + p, m);
                    if (length > best) {
                        best = length;
                        best_q = q;
                        if (best == m)
                            break;
                    }
                }
                if (best >= kLongKey)
                    return Match{best, p - best_q};
                limit = kLongKey - 1;
            }
            for (uint32_t at = first; at != kEmpty; at = next_[at]) {
                const int32_t q = position(p, at);
                if (key_of(q) != key || s[q + best] != s[p + best])
                    continue;
                const int32_t length = match_length(s + q, s + p, limit);
                if (length > best) {
                    best = length;
                    best_q = q;
                    if (best == limit)
                        break;
                }
            }
        } else {
            // p starts a run of c that is `run` bytes long, counted up to m.
            const int32_t run =
                kMinMatch + count_of(c, s + p + kMinMatch, m - kMinMatch, n_ - p - kMinMatch);
            find_after_run(p, m, c, run, best, best_q);
        }
        if (best < kMinMatch)
            return Match{0, 0};
        return Match{best, p - best_q};
    }

  private:
    static constexpr int32_t kNone = -1;
    static constexpr uint16_t kEmpty = 0xFFFF;

    // The entry of a run's stretch, kept in the slot of one of its positions
    // inside the window (its anchor), which the chains link.
    struct Stretch {
        int32_t next;   // anchor of the chain's next stretch, or kNone
        int32_t start;  // the run's first position; the window may have passed it
        int32_t end;    // one past the run's last byte
    };

    static int32_t bucket_bits(int32_t n) {
        int32_t bits = 9;
        while (bits < 14 && (int64_t{1} << bits) < n)
            ++bits;
        return bits;
    }

    static int32_t slot(int32_t q) { return q & (kWindow - 1); }

    // Every chain empty: its tail is its head link.
    static void fill_tails(uint16_t *tails, int32_t buckets) {
        std::iota(tails, tails + buckets, static_cast<uint16_t>(kWindow));
    }
    // The position in the window before p that occupies slot `at`.
    static int32_t position(int32_t p, uint32_t at) {
        return p - 1 - ((p - 1 - static_cast<int32_t>(at)) & (kWindow - 1));
    }

    // The three bytes at x as one value; x + 4 <= n, true of every candidate
    // and of every position the window drops.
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

    // The kLongKey bytes at x as one value; x + kLongKey <= n.
    uint64_t long_key_of(int32_t x) const {
        uint64_t key = 0;
        if constexpr (std::endian::native == std::endian::little) {
            if (n_ - x >= 8) {
                std::memcpy(&key, src_ + x, 8);
                return key & 0xFFFFFFFFFF;
            }
        }
        for (int32_t i = 0; i < kLongKey; ++i)
            key |= uint64_t{src_[x + i]} << (8 * i);
        return key;
    }
    uint32_t long_bucket(uint64_t key) const {
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15u) >> (32 + shift_));
    }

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
        while (length < m && a[length] == b[length])
            ++length;
        return length;
    }

    // The choice at p where p starts a run of c, `run` bytes long up to m.
    // A position q' of a stretch whose run ends at e has run length
    // r' = e - q' and matches r' when r' < run, exactly run when r' > run
    // (p's run ends first), and run plus whatever follows both runs when
    // r' = run. So the farthest stretch at least `run` long gives `run`, and
    // only the positions e - run, where such a run ends in the byte that ends
    // p's run, can give more.
    void find_after_run(int32_t p, int32_t m, uint8_t c, int32_t run, int32_t &best,
                        int32_t &best_q) const {
        const uint8_t *s = src_;
        const int32_t window_start = p - kWindow;
        bool found_run = false;
        for (int32_t q = run_oldest_[c]; q != kNone;) {
            const Stretch &stretch = stretches_[slot(q)];
            q = stretch.next;
            const int32_t first = stretch.start > window_start ? stretch.start : window_start;
            const int32_t longest = stretch.end - first;
            if (longest >= run) {
                best = run;
                best_q = first;
                found_run = true;
                break;
            }
            if (longest > best) {
                best = longest;
                best_q = first;
            }
        }
        if (!found_run || run == m)
            return;
        // Runs of c that end in x = s[p + run] end in the three bytes c c x:
        // their hash chain holds them, in order, among other entries.
        const uint32_t key = key_at_end(p + run - 2);
        const int32_t lowest = window_start > 0 ? window_start : 0;
        for (uint32_t at = next_[kWindow + bucket(key)]; at != kEmpty; at = next_[at]) {
            const int32_t e2 = position(p, at);
            const int32_t q = e2 + 2 - run;
            if (q < lowest || key_of(e2) != key || s[q + best] != s[p + best])
                continue;
            const int32_t length = match_length(s + q, s + p, m);
            if (length > best) {
                best = length;
                best_q = q;
                if (best == m)
                    return;
            }
        }
    }

    // How many of the `limit` bytes from `at` are c before the first other
    // byte; `readable` bytes from `at` (at least limit) lie inside the input.
    static int32_t count_of(uint8_t c, const uint8_t *at, int32_t limit, int32_t readable) {
        int32_t count = 0;
        if constexpr (std::endian::native == std::endian::little) {
            const uint64_t pattern = c * uint64_t{0x0101010101010101};
            for (; count < limit && count + 8 <= readable; count += 8) {
                uint64_t word;
                std::memcpy(&word, at + count, 8);
                if (word != pattern) {
                    count += std::countr_zero(word ^ pattern) / 8;
                    return count < limit ? count : limit;
                }
            }
            if (count >= limit)
                return limit;
        }
        while (count < limit && at[count] == c)
            ++count;
        return count;
    }

    // Indexes the positions from inserted_ to end.
    void insert_before(int32_t end) {
        const uint8_t *s = src_;
        int32_t y = inserted_;
        while (y < end) {
            if (y < stretch_inner_end_) {
                y = stretch_inner_end_ < end ? stretch_inner_end_ : end;
                continue;
            }
            const uint8_t c = s[y];
            if (c == s[y + 1] && c == s[y + 2]) {
                const int32_t e = y + 3 + count_of(c, s + y + 3, n_ - y - 3, n_ - y - 3);
                stretches_[slot(y)] = Stretch{kNone, y, e};
                if (run_oldest_[c] == kNone) {
                    run_oldest_[c] = y;
                } else {
                    stretches_[slot(run_newest_[c])].next = y;
                }
                run_newest_[c] = y;
                // Positions past the start, before e - 2, belong to the stretch.
                stretch_inner_end_ = e - 2;
                ++y;
                continue;
            }
            const uint32_t h = bucket(y + 3 < n_ ? key_of(y) : key_at_end(y));
            const uint16_t at = static_cast<uint16_t>(slot(y));
            next_[at] = kEmpty;
            next_[tail_[h]] = at;
            tail_[h] = at;
            if (n_ - y >= kLongKey) {
                const uint32_t lh = long_bucket(long_key_of(y));
                long_next_[at] = kEmpty;
                long_next_[long_tail_[lh]] = at;
                long_tail_[lh] = at;
            }
            ++y;
        }
        inserted_ = y;
    }

    // Drops the positions before end from the window, oldest first; each
    // belongs to the head entry of its chain. Positions from inserted_ on
    // are not yet indexed, so their slots are free until then.
    void evict_before(int32_t end) {
        const uint8_t *s = src_;
        int32_t x = evicted_;
        while (x < end) {
            if (x >= evicting_inner_end_) {
                const uint8_t c = s[x];
                if (!(c == s[x + 1] && c == s[x + 2])) {
                    const uint32_t h = bucket(key_of(x));
                    const uint16_t at = static_cast<uint16_t>(slot(x));
                    assert(next_[kWindow + h] == at);
                    const uint16_t after = next_[at];
                    next_[kWindow + h] = after;
                    const uint16_t tail = tail_[h];
                    tail_[h] = after == kEmpty ? static_cast<uint16_t>(kWindow + h) : tail;
                    // Every position the window drops has kLongKey bytes left.
                    const uint32_t lh = long_bucket(long_key_of(x));
                    assert(long_next_[kWindow + lh] == at);
                    const uint16_t long_after = long_next_[at];
                    long_next_[kWindow + lh] = long_after;
                    const uint16_t long_tail = long_tail_[lh];
                    long_tail_[lh] =
                        long_after == kEmpty ? static_cast<uint16_t>(kWindow + lh) : long_tail;
                    ++x;
                    continue;
                }
                // x starts the run whose stretch heads c's chain.
                evicting_ = c;
                evicting_inner_end_ = stretches_[slot(run_oldest_[c])].end - 2;
            }
            // x lies in the oldest stretch. Its entry sits in the slot of its
            // anchor, which must move on before a new position takes that
            // slot: to the stretch's newest indexed position, or out of the
            // chain when the stretch leaves the window whole.
            const int32_t stop = evicting_inner_end_ < end ? evicting_inner_end_ : end;
            const int32_t anchor = run_oldest_[evicting_];
            if (anchor < stop) {
                const Stretch stretch = stretches_[slot(anchor)];
                const int32_t last = stretch.end - 3;
                if (last < end) {
                    run_oldest_[evicting_] = stretch.next;
                } else {
                    const int32_t moved = last < inserted_ - 1 ? last : inserted_ - 1;
                    stretches_[slot(moved)] = stretch;
                    run_oldest_[evicting_] = moved;
                    if (run_newest_[evicting_] == anchor)
                        run_newest_[evicting_] = moved;
                }
            }
            x = stop;
        }
        evicted_ = x;
    }

    const uint8_t *src_;
    int32_t n_;
    int32_t shift_;
    int32_t inserted_ = 0;
    int32_t evicted_ = 0;
    // Positions past a stretch's start and below these lie in the newest
    // stretch and in the oldest one; evicting_ is the oldest one's byte.
    int32_t stretch_inner_end_ = 0;
    int32_t evicting_inner_end_ = 0;
    uint8_t evicting_ = 0;
    Stretch *stretches_;   // per window slot of a stretch's anchor
    int32_t *run_oldest_;  // per byte value: anchor of the chain's head, or kNone
    int32_t *run_newest_;  // per byte value: anchor of the chain's last stretch
    // Bucket chains link window slots. Entry kWindow + h of next_ is the
    // link to bucket h's oldest entry, so appending needs no test for an
    // empty chain: the tail of an empty chain is that entry.
    uint16_t *next_;  // per window slot, then per bucket: the next slot, or kEmpty
    uint16_t *tail_;  // per bucket: the newest entry's slot
    // The same for chains of positions with kLongKey bytes left, by those bytes.
    uint16_t *long_next_;
    uint16_t *long_tail_;
};

}  // namespace rivtex::mio0_detail

#endif
