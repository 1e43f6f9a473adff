#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "patch/bps_format.h"
#include "patch/patch.h"

namespace rivtex::patch {

namespace {

// Windows of the source indexed for SourceCopy: every kWindow-th one, so a
// moved span of 2 * kWindow - 1 bytes or more is always found.
constexpr size_t kWindow = 16;
// A copy stops where this many bytes in a row equal the source's at the same
// place: a SourceRead takes those for one number.
constexpr size_t kAgreeing = 16;
constexpr unsigned kMaxIndexBits = 24;

struct action {
    action_kind kind;
    uint64_t length;
    uint64_t from;  // copies: where in the source or target
};

uint64_t signed_step(uint64_t from, uint64_t cursor) {
    return from >= cursor ? (from - cursor) << 1 : ((cursor - from) << 1) | 1;
}

uint64_t load64(const uint8_t *bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    return v;
}

// How many leading bytes a and b share, up to size.
size_t common_length(const uint8_t *a, const uint8_t *b, size_t size) {
    size_t n = 0;
    while (n + 8 <= size && load64(a + n) == load64(b + n))
        n += 8;
    while (n < size && a[n] == b[n])
        ++n;
    return n;
}

// The source's windows by hash, one a slot, built on first use. A slot
// holds the window's number and 32 more bits of its hash, so that nearly
// every miss is told without reading the source there.
class source_index {
  public:
    source_index(const uint8_t *source, size_t size) : source_(source), size_(size) {}

    // A source position whose window may equal bytes' kWindow bytes; size_
    // when none.
    size_t find(const uint8_t *bytes) {
        if (size_ < kWindow)
            return size_;
        if (slots_.empty())
            build();
        const uint64_t h = hash(bytes);
        const uint64_t slot = slots_[h >> (64 - bits_)];
        if (slot == 0 || slot >> 32 != (h & 0xFFFFFFFF))
            return size_;
        return (size_t{static_cast<uint32_t>(slot)} - 1) * kWindow;
    }

  private:
    static uint64_t hash(const uint8_t *bytes) {
        const uint64_t h =
            load64(bytes) * 0x9E3779B97F4A7C15ull ^ load64(bytes + 8) * 0xC2B2AE3D27D4EB4Full;
        return h ^ h >> 29;
    }

    void build() {
        const size_t windows = size_ / kWindow;
        // One slot for every two windows: 8 bytes of index for 32 of source.
        bits_ = 4;
        while (bits_ < kMaxIndexBits && (size_t{2} << bits_) < windows)
            ++bits_;
        slots_.assign(size_t{1} << bits_, 0);
        const size_t indexed = windows < UINT32_MAX ? windows : UINT32_MAX - 1;
        for (size_t w = 0; w < indexed; ++w) {
            const uint64_t h = hash(source_ + w * kWindow);
            uint64_t &slot = slots_[h >> (64 - bits_)];
            if (slot == 0)
                slot = (h & 0xFFFFFFFF) << 32 | (w + 1);
        }
    }

    const uint8_t *source_;
    size_t size_;
    unsigned bits_ = 4;
    std::vector<uint64_t> slots_;
};

// The actions from start to end, chosen greedily one position at a time:
// SourceRead wherever the bytes agree, else a run (TargetCopy from the byte
// before), a SourceCopy the index finds, or one literal byte.
class planner {
  public:
    planner(const uint8_t *source, size_t source_size, const uint8_t *target, size_t target_size)
        : source_(source),
          source_size_(source_size),
          target_(target),
          target_size_(target_size),
          index_(source, source_size) {}

    std::vector<action> plan() {
        size_t pos = 0;
        while (pos < target_size_) {
            if (pos < source_size_) {
                const size_t same = common_length(
                    source_ + pos, target_ + pos,
                    (source_size_ < target_size_ ? source_size_ : target_size_) - pos);
                if (same > 0) {
                    add_source_read(same);
                    pos += same;
                    continue;
                }
            }
            if (const size_t run = run_length(pos); run > 0) {
                add_copy(target_copy, run, pos - 1);
                pos += run;
            } else if (!try_source_copy(&pos)) {
                add_literals(1);
                ++pos;
            }
        }
        return std::move(actions_);
    }

  private:
    // Encoded bytes of an action of kind and length that is not a copy.
    static size_t cost(action_kind kind, uint64_t length) {
        return number_size((length - 1) << 2 | kind) + (kind == target_read ? length : 0);
    }

    size_t copy_cost(action_kind kind, uint64_t length, uint64_t from) const {
        const uint64_t cursor = kind == source_copy ? source_cursor_ : target_cursor_;
        return number_size((length - 1) << 2 | kind) + number_size(signed_step(from, cursor));
    }

    bool agrees(size_t at) const { return at < source_size_ && source_[at] == target_[at]; }

    // Bytes from pos equal to the one before it, worth a TargetCopy; 0 when
    // literals would be as small.
    size_t run_length(size_t pos) const {
        if (pos == 0)
            return 0;
        const uint8_t value = target_[pos - 1];
        size_t length = 0, agreeing = 0;
        while (pos + length < target_size_ && target_[pos + length] == value) {
            agreeing = agrees(pos + length) ? agreeing + 1 : 0;
            ++length;
            if (agreeing == kAgreeing) {
                length -= agreeing;
                break;
            }
        }
        return length > copy_cost(target_copy, length ? length : 1, pos - 1) + 1 ? length : 0;
    }

    // A SourceCopy at pos, grown back into the literals just before it;
    // false when none is found or it would not be smaller than literals.
    bool try_source_copy(size_t *pos) {
        const size_t at = *pos;
        if (at + kWindow > target_size_)
            return false;
        const size_t from = index_.find(target_ + at);
        if (from >= source_size_ || std::memcmp(source_ + from, target_ + at, kWindow) != 0)
            return false;
        size_t length = kWindow, agreeing = 0;
        while (from + length < source_size_ && at + length < target_size_ &&
               source_[from + length] == target_[at + length]) {
            agreeing = agrees(at + length) ? agreeing + 1 : 0;
            ++length;
            if (agreeing == kAgreeing) {
                length -= agreeing;
                break;
            }
        }
        const uint64_t literals =
            !actions_.empty() && actions_.back().kind == target_read ? actions_.back().length : 0;
        size_t back = 0;
        while (back < literals && back < from && source_[from - back - 1] == target_[at - back - 1])
            ++back;
        const size_t total = length + back;
        if (total <= copy_cost(source_copy, total, from - back) + 2)
            return false;
        if (back > 0 && (actions_.back().length -= back) == 0)
            actions_.pop_back();
        add_copy(source_copy, total, from - back);
        *pos = at + length;
        return true;
    }

    void add_source_read(uint64_t length) {
        if (!actions_.empty() && actions_.back().kind == source_read)
            actions_.back().length += length;
        else
            actions_.push_back({source_read, length, 0});
    }

    // Literals join those before them, and swallow a short SourceRead
    // between them when one TargetRead is smaller than the three actions.
    void add_literals(uint64_t length) {
        const size_t n = actions_.size();
        if (n > 0 && actions_[n - 1].kind == target_read) {
            actions_[n - 1].length += length;
            return;
        }
        if (n > 1 && actions_[n - 1].kind == source_read && actions_[n - 2].kind == target_read) {
            const uint64_t before = actions_[n - 2].length, between = actions_[n - 1].length;
            const size_t apart =
                cost(target_read, before) + cost(source_read, between) + cost(target_read, length);
            if (cost(target_read, before + between + length) <= apart) {
                actions_.pop_back();
                actions_.back().length += between + length;
                return;
            }
        }
        actions_.push_back({target_read, length, 0});
    }

    void add_copy(action_kind kind, uint64_t length, uint64_t from) {
        actions_.push_back({kind, length, from});
        (kind == source_copy ? source_cursor_ : target_cursor_) = from + length;
    }

    const uint8_t *source_;
    size_t source_size_;
    const uint8_t *target_;
    size_t target_size_;
    source_index index_;
    std::vector<action> actions_;
    uint64_t source_cursor_ = 0, target_cursor_ = 0;
};

std::vector<uint8_t> encode(const std::vector<action> &actions, const uint8_t *source,
                            size_t source_size, const uint8_t *target, size_t target_size) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    write_number(&out, source_size);
    write_number(&out, target_size);
    write_number(&out, 0);  // no metadata
    uint64_t pos = 0, source_cursor = 0, target_cursor = 0;
    for (const action &a : actions) {
        write_number(&out, (a.length - 1) << 2 | a.kind);
        if (a.kind == target_read) {
            out.insert(out.end(), target + pos, target + pos + a.length);
        } else if (a.kind != source_read) {
            uint64_t &cursor = a.kind == source_copy ? source_cursor : target_cursor;
            write_number(&out, signed_step(a.from, cursor));
            cursor = a.from + a.length;
        }
        pos += a.length;
    }
    const auto put_le32 = [&out](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    };
    put_le32(crc32_of(source, source_size));
    put_le32(crc32_of(target, target_size));
    put_le32(crc32_of(out.data(), out.size()));
    return out;
}

}  // namespace

}  // namespace rivtex::patch

extern "C" bps_result bps_create(const uint8_t *source, size_t source_size, const uint8_t *target,
                                 size_t target_size, uint8_t **patch, size_t *patch_size) {
    *patch = nullptr;
    *patch_size = 0;
    try {
        rivtex::patch::planner planner(source, source_size, target, target_size);
        const std::vector<uint8_t> bytes =
            rivtex::patch::encode(planner.plan(), source, source_size, target, target_size);
        auto *copy = static_cast<uint8_t *>(std::malloc(bytes.size()));
        if (!copy)
            return BPS_NO_MEMORY;
        std::memcpy(copy, bytes.data(), bytes.size());
        *patch = copy;
        *patch_size = bytes.size();
        return BPS_OK;
    } catch (const std::bad_alloc &) {
        return BPS_NO_MEMORY;
    }
}
