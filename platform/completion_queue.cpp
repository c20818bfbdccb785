#include "platform/completion_queue.h"

#include <cerrno>
#include <cstdint>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/tcp_socket.h"

namespace zu::platform {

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
    ev.data.ptr = nullptr;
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
}

bool completion_queue::post_receive(receive_request* request) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = request;
    // Added on its first post, not before: an added descriptor reports hang-ups even unarmed.
    // Nothing of the request may be touched once it is armed: another worker may take it at once.
    bool was_registered = request->registered;
    request->registered = true;
    if (epoll_ctl(epoll_fd_, was_registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, request->fd, &ev) == 0) return true;
    request->registered = was_registered;
    return false;
}

void completion_queue::forget(receive_request* request) {
    if (!request->registered) return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, request->fd, nullptr);
    request->registered = false;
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
        if (!ev.data.ptr) {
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
        auto* request = static_cast<receive_request*>(ev.data.ptr);
        bool would_block = false;
        int64_t got = tcp_receive_now(request->fd, request->buffer, request->capacity, &would_block);
        if (got < 0 && would_block) {
            // A wake-up without data: arm again and keep waiting.
            if (post_receive(request)) continue;
            out = {completion::kind::failed, request, 0, errno};
            return;
        }
        out.request = request;
        out.bytes = got > 0 ? got : 0;
        out.error = got < 0 ? socket_last_error() : 0;
        out.what = got > 0 ? completion::kind::received : got == 0 ? completion::kind::closed : completion::kind::failed;
        return;
    }
}

} // namespace zu::platform
