// Buffers kept per thread and reused by every call on that thread (a token list, a row), so that a
// command run again and again allocates nothing once its buffers have grown.
//
// Each user names its own buffer by a type of its own (the buffer's type, or a tag when two users
// keep the same type), so no two users ever share one. A user must not be re-entered on the same
// thread while it holds its buffer. Buffers are freed when their thread ends; buffers of different
// threads never meet, so engines on different threads stay apart.
#pragma once

namespace zu {

template <class T, class Tag = T> T& thread_scratch() {
    static thread_local T buffer;
    return buffer;
}

} // namespace zu
