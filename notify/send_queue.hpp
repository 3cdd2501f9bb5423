#pragma once
// One sender thread with a bounded queue: what the poll thread (or any other
// thread) hands over goes out in the order it came, while the caller goes on
// at once. The thread starts with the first job. The alert mails and the cart
// service's lines each have one.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

template <typename Job>
class SendQueue {
public:
    // Sends one job; cancel turns true when the program ends meanwhile.
    using Sender = std::function<void(Job& job, const std::atomic<bool>& cancel)>;
    enum class Handed { Queued, Full, Closed };

    SendQueue(std::size_t capacity, Sender sender) : capacity_(capacity), sender_(std::move(sender)) {}
    ~SendQueue() { stop(); }
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Full and Closed leave the job with the caller, which says what was dropped.
    Handed queue(Job job) {
        const std::lock_guard lock(mutex_);
        if (closed_) return Handed::Closed;
        if (queue_.size() >= capacity_) return Handed::Full;
        queue_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        cv_.notify_all();
        return Handed::Queued;
    }

    // Gives up the job under way and drops the waiting ones, without waiting
    // for the thread; later jobs are refused (Closed).
    void cancel() {
        const std::lock_guard lock(mutex_);
        closeLocked();
    }

    // As cancel, then ends the thread.
    void stop() {
        std::thread ending;
        {
            const std::lock_guard lock(mutex_);
            closeLocked();
            ending = std::move(thread_);
        }
        if (ending.joinable()) ending.join();
    }

    // Tests: a fresh start after stop.
    void reopen() {
        stop();
        const std::lock_guard lock(mutex_);
        closed_ = false;
        cancel_.store(false);
    }

    // Returns once every job handed over has been dealt with.
    void waitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return (queue_.empty() && !busy_) || closed_; });
    }

    std::size_t capacity() const { return capacity_; }

private:
    void closeLocked() {
        closed_ = true;
        cancel_.store(true);
        queue_.clear();
        cv_.notify_all();
        idle_.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            if (closed_) break;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            sender_(job, cancel_);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
        busy_ = false;
        idle_.notify_all();
    }

    const std::size_t capacity_;
    const Sender sender_;
    std::mutex mutex_;
    std::condition_variable cv_, idle_;
    std::deque<Job> queue_;
    std::thread thread_;
    bool closed_ = false;
    bool busy_ = false;
    std::atomic<bool> cancel_{false};
};
