#include "codec/lz77.h"

#include <cstdlib>
#include <cstring>

#include "base/fixsize_pool.h"

namespace zu::codec {

namespace {

// Room behind the chunk so that eight-byte comparisons may read a little past its end.
constexpr uint64_t k_tail_pad = 8;

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Length of the common prefix of a and b, from 1 up to limit (a[0] == b[0] is known).
// b runs ahead of a; reading b's bytes that a copy would produce gives the same answer as the
// byte-by-byte overlapping copy, since those bytes have already been compared equal.
inline uint64_t match_length(const uint8_t* a, const uint8_t* b, uint64_t limit) {
    uint64_t m = 1;
    while (m < limit) {
        uint64_t x = load64(a + m) ^ load64(b + m);
        if (x) {
            m += static_cast<uint64_t>(__builtin_ctzll(x)) >> 3;
            return m < limit ? m : limit;
        }
        m += 8;
    }
    return limit;
}

struct window_ops {
    lz77_window& w;
    const uint8_t* base_ptr; // history byte of absolute position `base`
    uint64_t base;
    adt::fixsize_pool* pool;

    uint8_t at(uint64_t absolute) const { return base_ptr[absolute - base]; }

    // Adds the byte at absolute position w.count (already in the history buffer) to the window.
    void push() {
        if (w.count >= lz77_history_size) {
            adt::adt_list& old = w.chains[at(w.count - lz77_history_size)];
            if (old.head) pool->free(adt::list_remove_head(old));
        }
        uint8_t v = at(w.count);
        uint64_t position = w.count;
        w.count++;
        adt::adt_list& chain = w.chains[v];
        if (chain.count < lz77_chain_limit) {
            adt::list_node* n = pool->alloc();
            if (n) adt::list_append(chain, n, position); // cannot run dry with one window per process
        }
    }
};

} // namespace

bool lz77_window::create() {
    std::memset(this, 0, sizeof *this);
    history_capacity = lz77_history_size + 65536 + k_tail_pad;
    history = static_cast<uint8_t*>(std::malloc(history_capacity));
    if (!history) {
        history_capacity = 0;
        return false;
    }
    return true;
}

void lz77_window::release() {
    adt::fixsize_pool* pool = adt::fixsize_pool_global();
    for (adt::adt_list& chain : chains) {
        adt::list_node* n = chain.head;
        while (n) {
            adt::list_node* next = n->next;
            pool->free(n);
            n = next;
        }
        chain = adt::adt_list{};
    }
    std::free(history);
    history = nullptr;
    history_capacity = 0;
}

bool lz77_tokenize(const uint8_t* chunk, uint64_t length, std::vector<lz77_token>& tokens,
                   lz77_window& window, uint64_t max_match) {
    if (length == 0) return true;
    uint64_t held = window.count < lz77_history_size ? window.count : lz77_history_size;
    uint64_t need = held + length + k_tail_pad;
    if (need > window.history_capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(window.history, need));
        if (!grown) return false;
        window.history = grown;
        window.history_capacity = need;
    }
    uint8_t* hist = window.history;
    std::memcpy(hist + held, chunk, length);
    std::memset(hist + held + length, 0, k_tail_pad);

    window_ops ops{window, hist, window.count - held, adt::fixsize_pool_global()};
    uint64_t s = 0;
    while (s < length) {
        uint64_t b = length - s < max_match ? length - s : max_match;
        const uint8_t* cur = hist + held + s;
        uint8_t v = *cur;
        uint64_t best = 0, best_distance = 0;
        // Newest listed position first; on equal lengths the nearer candidate stays.
        for (adt::list_node* n = window.chains[v].tail; n; n = n->prev) {
            const uint8_t* cand = hist + (n->value - ops.base);
            if (best && cand[best] != cur[best]) continue; // cannot beat the best so far
            uint64_t m = match_length(cand, cur, b);
            if (m > best) {
                best = m;
                best_distance = window.count - n->value;
                if (best == b) break;
            }
        }
        if (best >= 3) {
            for (uint64_t k = 0; k < best; k++) ops.push();
            tokens.push_back({static_cast<uint32_t>(best_distance), static_cast<uint16_t>(best), 120});
            s += best;
        } else {
            ops.push();
            tokens.push_back({0, 0, v});
            s += 1;
        }
    }
    // Keep only the last 32768 bytes for the next chunk.
    uint64_t total = held + length;
    uint64_t keep = window.count < lz77_history_size ? window.count : lz77_history_size;
    std::memmove(hist, hist + (total - keep), keep);
    return true;
}

} // namespace zu::codec
