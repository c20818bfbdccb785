#include "platform/completion_queue.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/tcp_socket.h"

namespace zu::platform {

namespace {

// A slot's mark: generation << 2 | state.
enum : uint64_t {
    slot_free = 0,
    slot_armed = 1,  // waiting for bytes; the first worker a readiness reaches takes it
    slot_owned = 2,  // a worker serves the connection
    slot_owned_again = 3, // ... and a readiness came meanwhile, which the owner must not lose
    state_bits = 3,
};

// The exit descriptor's name; no slot has it (slots are far fewer than 2^32).
constexpr uint64_t exit_name = ~uint64_t{0};

constexpr uint32_t receive_events = EPOLLIN | EPOLLRDHUP | EPOLLET;
// No EPOLLRDHUP here: a peer that has only shut its sending side may still read, and would
// otherwise report a readiness at every post. A peer that has gone reports EPOLLHUP or EPOLLERR.
constexpr uint32_t send_events = EPOLLOUT | EPOLLET;

uint64_t name_of(uint32_t index, uint64_t mark) { return (mark >> 2) << 32 | index; }

} // namespace

struct completion_queue::slot {
    std::atomic<uint64_t> mark{0};
    receive_request* request = nullptr;
    // The last receive may have left something that no further edge will report: it filled the
    // buffer, or the peer had hung up (bytes may be buffered before the end). Owner's only.
    bool ask_again = false;
    // A send is posted: a readiness means room to write. Owner's only, published by the mark.
    bool writing = false;
    // The events of the readinesses that found the connection owned and were dropped: the owner
    // reads them as it hands the connection back, so that a hang-up among them is never lost.
    std::atomic<uint32_t> dropped_events{0};
    uint32_t next_free = 0; // free list: index + 1 of the next free slot
};

completion_queue::~completion_queue() { close(); }

bool completion_queue::open() {
    close();
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    exit_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || exit_fd_ < 0) {
        close();
        return false;
    }
    // Level-triggered: the exit signal stays up until the last packet has been taken, so every
    // waiting worker sees it.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = exit_name;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, exit_fd_, &ev) != 0) {
        close();
        return false;
    }
    exits_pending_ = 0;
    return true;
}

void completion_queue::close() {
    if (exit_fd_ >= 0) ::close(exit_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    exit_fd_ = epoll_fd_ = -1;
    for (auto& chunk : chunks_) delete[] chunk.exchange(nullptr);
    slots_made_ = 0;
    free_head_ = 0;
}

completion_queue::slot* completion_queue::slot_at(uint32_t index) const {
    if (index / chunk_slots >= max_chunks) return nullptr;
    slot* chunk = chunks_[index / chunk_slots].load(std::memory_order_acquire);
    return chunk ? &chunk[index % chunk_slots] : nullptr;
}

// The first post: a slot for the connection, then the descriptor joins epoll already armed.
bool completion_queue::attach(receive_request* request) {
    uint32_t index;
    {
        std::lock_guard<std::mutex> hold(slots_mutex_);
        if (free_head_ != 0) {
            index = free_head_ - 1;
            free_head_ = slot_at(index)->next_free;
        } else {
            if (slots_made_ >= chunk_slots * max_chunks) return false;
            index = slots_made_;
            auto& chunk = chunks_[index / chunk_slots];
            if (!chunk.load(std::memory_order_relaxed)) {
                slot* made = new (std::nothrow) slot[chunk_slots];
                if (!made) return false;
                chunk.store(made, std::memory_order_release);
            }
            ++slots_made_;
        }
    }
    slot& s = *slot_at(index);
    s.request = request;
    s.ask_again = false;
    s.writing = false;
    uint64_t mark = (s.mark.load(std::memory_order_relaxed) & ~uint64_t{state_bits}) | slot_armed;
    s.mark.store(mark, std::memory_order_release);
    request->slot = index + 1;
    epoll_event ev{};
    ev.events = receive_events;
    ev.data.u64 = name_of(index, mark);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, request->fd, &ev) == 0) return true;
    forget(request);
    return false;
}

// Hands the connection back: armed again with a change of its mark. The kernel re-examines the
// descriptor only when the peer hung up or the last receive filled the buffer, or when it comes
// back from waiting for room to write. It does so while this worker still owns the connection, so
// that the descriptor cannot have been closed (and its number reused) by another worker meanwhile.
// A readiness that came while the connection was owned is taken back here: with `next` its bytes
// are received there rather than waking another worker for them; without, the kernel is asked
// again.
bool completion_queue::rearm(receive_request* request, slot& s, completion* next) {
    if (s.writing) {
        s.writing = false;
        s.ask_again = true;
    }
    for (;;) {
        uint64_t generation = s.mark.load(std::memory_order_relaxed) & ~uint64_t{state_bits};
        if (s.ask_again) {
            epoll_event ev{};
            ev.events = receive_events;
            ev.data.u64 = name_of(request->slot - 1, generation);
            if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, request->fd, &ev) != 0) return false;
            s.ask_again = false;
        }
        uint64_t was = s.mark.exchange(generation | slot_armed);
        if ((was & state_bits) != slot_owned_again) return true;
        uint32_t dropped = s.dropped_events.exchange(0);
        // Bytes or a hang-up came while the connection was owned (a client answers a reply at
        // once): take it back and receive here.
        uint64_t expected = generation | slot_armed;
        if (!s.mark.compare_exchange_strong(expected, generation | slot_owned))
            return true; // another worker took it meanwhile
        if (!next) {
            s.ask_again = true;
            continue;
        }
        if (receive_into(request, s, dropped, *next)) return true;
        // Nothing there after all: hand it back once more.
    }
}

// One receive for the owner; false when there was nothing to receive (the connection stays owned).
bool completion_queue::receive_into(receive_request* request, slot& s, uint32_t events, completion& out) {
    bool would_block = false;
    int64_t got = tcp_receive_now(request->fd, request->buffer, request->capacity, &would_block);
    if (got < 0 && would_block) {
        s.ask_again = false;
        return false;
    }
    s.ask_again = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) || got == int64_t{request->capacity};
    out.request = request;
    out.bytes = got > 0 ? got : 0;
    out.error = got < 0 ? socket_last_error() : 0;
    out.what = got > 0 ? completion::kind::received : got == 0 ? completion::kind::closed : completion::kind::failed;
    return true;
}

bool completion_queue::post_send(receive_request* request, completion& next) {
    next = completion{};
    if (request->slot == 0) return false;
    slot& s = *slot_at(request->slot - 1);
    uint64_t generation = s.mark.load(std::memory_order_relaxed) & ~uint64_t{state_bits};
    s.writing = true;
    // Changed while this worker still owns the connection, so that no other worker can have
    // closed its descriptor meanwhile; a readiness in between marks it owned_again.
    epoll_event ev{};
    ev.events = send_events;
    ev.data.u64 = name_of(request->slot - 1, generation);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, request->fd, &ev) != 0) {
        s.writing = false;
        return false;
    }
    uint64_t was = s.mark.exchange(generation | slot_armed, std::memory_order_acq_rel);
    if ((was & state_bits) != slot_owned_again) return true;
    // The socket became writable before the hand-back; that edge will not come again.
    uint64_t expected = generation | slot_armed;
    if (!s.mark.compare_exchange_strong(expected, generation | slot_owned, std::memory_order_acq_rel))
        return true; // another worker took it meanwhile
    next = {completion::kind::writable, request, 0, 0};
    return true;
}

bool completion_queue::post_receive(receive_request* request, completion* next) {
    if (next) *next = completion{};
    if (request->slot == 0) return attach(request);
    return rearm(request, *slot_at(request->slot - 1), next);
}

void completion_queue::forget(receive_request* request) {
    if (request->slot == 0) return;
    uint32_t index = request->slot - 1;
    slot& s = *slot_at(index);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, request->fd, nullptr);
    // A new generation: a readiness still naming the old one is dropped.
    uint64_t generation = (s.mark.load(std::memory_order_relaxed) | state_bits) + 1;
    s.mark.store(generation | slot_free, std::memory_order_release);
    s.request = nullptr;
    request->slot = 0;
    std::lock_guard<std::mutex> hold(slots_mutex_);
    s.next_free = free_head_;
    free_head_ = index + 1;
}

bool completion_queue::take(uint64_t name, uint32_t events, slot*& out) {
    slot* s = slot_at(uint32_t(name));
    if (!s) return false;
    bool noted = false;
    uint64_t mark = s->mark.load();
    for (;;) {
        uint64_t state = mark & state_bits;
        if (uint32_t(mark >> 2) != uint32_t(name >> 32) || state == slot_free) return false;
        if (state != slot_armed && !noted) {
            // Noted before the mark is read again, all in one order with the owner's hand-back
            // (an exchange of the mark, then of the events): if this readiness is dropped, the
            // owner sees its events.
            s->dropped_events.fetch_or(events);
            noted = true;
            mark = s->mark.load();
            continue;
        }
        if (state == slot_owned_again) return false;
        uint64_t next = (mark & ~uint64_t{state_bits}) | (state == slot_armed ? slot_owned : slot_owned_again);
        if (s->mark.compare_exchange_weak(mark, next)) {
            out = s;
            return state == slot_armed;
        }
    }
}

void completion_queue::post_exit(int count) {
    exits_pending_ += count;
    uint64_t one = 1;
    while (write(exit_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void completion_queue::wait(completion& out) {
    for (;;) {
        epoll_event ev{};
        int n = epoll_wait(epoll_fd_, &ev, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        if (ev.data.u64 == exit_name) {
            int left = exits_pending_.load();
            while (left > 0 && !exits_pending_.compare_exchange_weak(left, left - 1)) {
            }
            if (left > 0) {
                if (left == 1) {
                    uint64_t drained;
                    while (read(exit_fd_, &drained, sizeof drained) < 0 && errno == EINTR) {
                    }
                }
                out = completion{};
                return;
            }
            continue;
        }
        slot* s = nullptr;
        if (!take(ev.data.u64, ev.events, s)) continue;
        receive_request* request = s->request;
        if (s->writing) {
            out = {completion::kind::writable, request, 0, 0};
            return;
        }
        if (receive_into(request, *s, ev.events, out)) return;
        // A readiness whose bytes an earlier receive already took: hand it back, keep waiting.
        completion next;
        if (!rearm(request, *s, &next)) {
            out = {completion::kind::failed, request, 0, errno};
            return;
        }
        if (next.request) {
            out = next;
            return;
        }
    }
}

} // namespace zu::platform
