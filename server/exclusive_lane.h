// The connections whose next command holds the engine lock alone ("save", "load", "create", ...),
// in the order they came. One thread serves them, so such commands wait for each other here rather
// than in the lock on connection workers: however many clients save or restore at once, the
// workers stay free for reads, pushes and logins, which wait at most for the one exclusive command
// under way.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zu::server {

template <class Connection> class exclusive_lane {
public:
    // Queues a connection its owner hands over; the lane's thread owns it from then on. Each
    // connection stands here at most once, so the queue is bounded by the connections.
    void push(Connection* c) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            waiting_.push_back(c);
        }
        wake_.notify_one();
    }

    // Waits for the next connection; false once stopped (connections still queued then stay to
    // the run, which closes every open connection at its end).
    bool pop(Connection*& out) {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return stopped_ || !waiting_.empty(); });
        if (stopped_) return false;
        out = waiting_.front();
        waiting_.pop_front();
        return true;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Connection*> waiting_;
    bool stopped_ = false;
};

} // namespace zu::server
