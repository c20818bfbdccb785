#include "engine/engine_lock.h"

namespace zu::db {

void engine_lock::lock() {
    std::unique_lock<std::mutex> g(guard_);
    ++writers_waiting_;
    writer_turn_.wait(g, [this] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
}

void engine_lock::unlock() {
    std::lock_guard<std::mutex> g(guard_);
    writer_ = false;
    // A queued writer goes first; readers are woken only when none is left.
    if (writers_waiting_ > 0)
        writer_turn_.notify_one();
    else
        reader_turn_.notify_all();
}

void engine_lock::lock_shared() {
    std::unique_lock<std::mutex> g(guard_);
    ++readers_waiting_;
    reader_turn_.wait(g, [this] { return !writer_ && writers_waiting_ == 0; });
    --readers_waiting_;
    ++readers_;
}

void engine_lock::unlock_shared() {
    std::lock_guard<std::mutex> g(guard_);
    --readers_;
    if (readers_ == 0 && writers_waiting_ > 0) writer_turn_.notify_one();
}

uint64_t engine_lock::waiting_writers() {
    std::lock_guard<std::mutex> g(guard_);
    return writers_waiting_;
}

uint64_t engine_lock::waiting_readers() {
    std::lock_guard<std::mutex> g(guard_);
    return readers_waiting_;
}

} // namespace zu::db
