// Chunks of an inflated part on their way from the inflating thread to the parse: a few
// buffers go round, so memory stays small whatever the part's size. Each chunk belongs to
// one side at a time; the queues and flags are shared only under the mutex. Nothing is
// allocated once the pipe is made, so the inflating thread cannot fail for memory.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pushdesk::zip {

class ChunkPipe {
  public:
    static constexpr std::size_t kChunkSize = 256 << 10;

    struct Chunk {
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kChunkSize);
        std::size_t size = 0;
        bool last = false;
    };

    ChunkPipe() {
        for (auto& chunk : chunks_) {
            free_.push(&chunk);
        }
    }

    // A buffer to fill, or nullptr once the parse has stopped.
    Chunk* take_free() { return take(free_); }
    // The next filled chunk, or nullptr when no more will come.
    Chunk* take_full() { return take(full_); }
    void put_free(Chunk* chunk) { put(free_, chunk); }
    void put_full(Chunk* chunk) {
        put(full_, chunk);
        if (chunk->last) {
            finish();
        }
    }
    // The inflating thread could not read on; the chunks sent so far still count.
    void fail() {
        std::lock_guard lock(mutex_);
        failed_ = true;
        finished_ = true;
        changed_.notify_all();
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    // The parse needs nothing more.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

  private:
    // A queue of at most every chunk, in a ring.
    struct Queue {
        std::array<Chunk*, 3> ring{};
        std::size_t head = 0;
        std::size_t size = 0;
        bool empty() const { return size == 0; }
        void push(Chunk* chunk) { ring[(head + size++) % ring.size()] = chunk; }
        Chunk* pop() {
            Chunk* chunk = ring[head];
            head = (head + 1) % ring.size();
            --size;
            return chunk;
        }
    };

    Chunk* take(Queue& queue) {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return !queue.empty() || stopped_ || (&queue == &full_ && finished_); });
        if (queue.empty() || stopped_) {
            return nullptr;
        }
        return queue.pop();
    }
    void put(Queue& queue, Chunk* chunk) {
        std::lock_guard lock(mutex_);
        queue.push(chunk);
        changed_.notify_all();
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    std::array<Chunk, 3> chunks_;
    Queue free_;
    Queue full_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace pushdesk::zip
