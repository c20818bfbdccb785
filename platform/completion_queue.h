// A completion queue on epoll, in the shape of an I/O completion port: a connection posts one
// receive at a time; a worker waiting on the queue is handed the finished receive (the bytes are
// already in the connection's buffer) and owns the connection until it posts the next receive.
// Exit packets end the waiting workers one each.
//
// Each connection is armed one-shot, so one readiness wakes exactly one worker and the connection
// stays silent until its owner posts again: no two workers ever hold one connection.
#pragma once

#include <atomic>
#include <cstdint>

namespace zu::platform {

// The pending receive of one connection. The owner keeps it alive and unchanged while it is
// posted; the queue reads fd, buffer and capacity and writes nothing into it but the buffer.
struct receive_request {
    int fd = -1;
    char* buffer = nullptr;
    uint32_t capacity = 0;
    bool registered = false; // the queue's own mark: the descriptor is known to epoll
};

struct completion {
    enum class kind {
        received, // bytes > 0 are in request->buffer
        closed,   // the peer closed its side (a receive of 0 bytes)
        failed,   // the receive failed (error holds why); the connection is of no more use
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

    // Posts the connection's next receive. False when the system refuses; nothing is posted then.
    bool post_receive(receive_request* request);
    // Forgets a connection before its descriptor is closed (a closed descriptor leaves on its own,
    // this is for one whose descriptor outlives its service).
    void forget(receive_request* request);
    // Queues `count` exit packets.
    void post_exit(int count);
    // Waits without a time-out for the next completion.
    void wait(completion& out);

private:
    int epoll_fd_ = -1;
    int exit_fd_ = -1;
    std::atomic<int> exits_pending_{0};
};

} // namespace zu::platform
