// A persistent pool of worker threads. A Run hands out job numbers 0..jobs-1 to the workers
// and the calling thread alike and returns when every job is done. What a job computes must
// depend only on its number, never on the thread running it, so images are the same for any
// thread count.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bwd3d {

class ThreadPool {
  public:
    // `threads` counts the calling thread; 0 = one per core.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Threads() const { return int(m_workers.size()) + 1; }
    // Runs fn(job) for every job; small runs stay on the calling thread. The callable is
    // reached through a plain function pointer and its address, so a run allocates nothing.
    template <class Fn> void Run(int jobs, const Fn& fn) {
        RunJobs(
            jobs, [](const void* context, int job) { (*static_cast<const Fn*>(context))(job); },
            &fn);
    }

    using JobFn = void (*)(const void* context, int job);
    void RunJobs(int jobs, JobFn fn, const void* context);

  private:
    void WorkerLoop();
    void Drain();
    void Wake(int workers);

    std::vector<std::thread> m_workers;
    // The run's number, twice over: odd while the caller is setting a run up, even once it is
    // published. Sleeping workers wait on it.
    std::atomic<uint32_t> m_generation{0};
    // Workers inside a run; the caller changes the run only when none is.
    std::atomic<int> m_busy{0};
    // Workers still to be woken for the current run: each worker that joins wakes the next, so
    // that the caller makes one wake-up call rather than one per worker.
    std::atomic<int> m_toWake{0};
    std::atomic<int> m_sleeping{0};
    JobFn m_fn = nullptr;
    const void* m_context = nullptr;
    int m_jobs = 0;
    alignas(64) std::atomic<int> m_next{0};
    // Jobs done; the caller sleeps on it once it has watched for a while.
    alignas(64) std::atomic<uint32_t> m_finished{0};
    std::atomic<bool> m_callerWaiting{false};
    std::atomic<bool> m_stop{false};
};

} // namespace bwd3d
