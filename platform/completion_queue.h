// A completion queue on epoll, in the shape of an I/O completion port: a connection posts one
// receive at a time; a worker waiting on the queue is handed the finished receive (the bytes are
// already in the connection's buffer) and owns the connection until it posts the next receive.
// Exit packets end the waiting workers one each.
//
// Each connection is registered once, edge-triggered, and carries an ownership mark of its own
// (armed, owned, owned with a readiness that came meanwhile). A readiness wakes one worker, which
// takes the connection only from armed, so no two workers ever hold one connection. Posting the
// next receive is a change of that mark, not a system call. A readiness that finds the connection
// owned is dropped, its events kept for the owner, which receives what it announced as it hands
// the connection back. The kernel is asked again (while the connection is still owned) only when
// the last receive filled the buffer or a hang-up was among the events seen, as no new edge would
// report what is left then: a peer that goes away is seen whatever the connection was doing.
//
// A reply that the socket does not take at once is finished the same way: the owner posts a send
// instead of a receive, and the next worker the connection reaches is handed `writable` (the
// socket can take more bytes, or has failed) instead of received bytes. While a send is posted the
// connection waits for room to write only: its next frame stays in the kernel until the reply is
// out. No worker ever blocks on one connection's socket.
//
// A readiness taken from epoll may name a connection that its owner forgets at the same moment,
// so connections are named to epoll by a slot of the queue and a generation, never by address: a
// stale readiness names a generation that is gone and is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zu::platform {

// The pending receive of one connection. The owner keeps it alive and unchanged while it is
// posted and until it is forgotten; the queue reads fd, buffer and capacity and writes nothing
// into it but the buffer and its own mark.
struct receive_request {
    int fd = -1;
    char* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t slot = 0; // the queue's own mark: 0 until the descriptor is known to epoll, then slot + 1
};

struct completion {
    enum class kind {
        received, // bytes > 0 are in request->buffer
        closed,   // the peer closed its side (a receive of 0 bytes)
        failed,   // the receive failed (error holds why); the connection is of no more use
        writable, // after post_send: the socket can take more bytes, or has failed (the send says which)
        exit,     // an exit packet: request is null
    };
    kind what = kind::exit;
    receive_request* request = nullptr;
    int64_t bytes = 0;
    int error = 0;
};

class completion_queue {
public:
    completion_queue() = default;
    ~completion_queue();
    completion_queue(const completion_queue&) = delete;
    completion_queue& operator=(const completion_queue&) = delete;

    // False (errno-style reason in socket_last_error) when the system refuses the queue.
    bool open();
    // Releases the queue; no worker may wait on it any more. Connections are not closed.
    void close();
    bool is_open() const { return epoll_fd_ >= 0; }

    // Posts the connection's next receive; only the connection's owner (the worker it was handed
    // to, or the thread that made it) may post. False when the system refuses; nothing is posted
    // then, and the connection must still be forgotten.
    // With `next`: when bytes have already come, they are received at once and handed back there
    // (next->request set), and the caller keeps the connection as after a wait; otherwise
    // next->request is null.
    bool post_receive(receive_request* request, completion* next = nullptr);
    // Hands the connection back until its socket can take more bytes; the next completion for it
    // is `writable`. Only the owner posts, after a send that the socket did not take whole. False
    // when the system refuses; nothing is posted then, and the connection must still be forgotten.
    // When the socket became writable while the post was being made, that completion is handed
    // back in `next` (next.request set) and the caller keeps the connection as after a wait.
    bool post_send(receive_request* request, completion& next);
    // Forgets a connection before its descriptor is closed; called by its owner, or once no worker
    // waits any more. The request may be freed afterwards.
    void forget(receive_request* request);
    // Queues `count` exit packets.
    void post_exit(int count);
    // Waits without a time-out for the next completion.
    void wait(completion& out);

    struct slot; // a connection's place in the queue (defined with the queue)

private:
    static constexpr uint32_t chunk_slots = 1024;
    static constexpr uint32_t max_chunks = 1024;

    slot* slot_at(uint32_t index) const;
    bool attach(receive_request* request);
    bool rearm(receive_request* request, slot& s, completion* next);
    bool receive_into(receive_request* request, slot& s, uint32_t events, completion& out);
    // Takes the slot named by a readiness for this worker; false when it is stale or owned (its
    // events are then kept for the owner).
    bool take(uint64_t name, uint32_t events, slot*& out);

    int epoll_fd_ = -1;
    int exit_fd_ = -1;
    std::atomic<int> exits_pending_{0};

    // Slots live until the queue closes: a readiness may name one after its connection is gone.
    std::mutex slots_mutex_;
    std::atomic<slot*> chunks_[max_chunks] = {};
    uint32_t slots_made_ = 0;
    uint32_t free_head_ = 0; // slot index + 1 of the first free slot, 0 when none
};

} // namespace zu::platform
