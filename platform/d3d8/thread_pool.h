// A persistent pool of worker threads. A Run hands out job numbers 0..jobs-1 to the workers
// and the calling thread alike and returns when every job is done. What a job computes must
// depend only on its number, never on the thread running it, so images are the same for any
// thread count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    JobFn m_fn = nullptr;
    const void* m_context = nullptr;
    int m_jobs = 0;
    std::atomic<int> m_next{0};
    std::atomic<int> m_finished{0};
    std::atomic<int> m_busy{0};            // workers inside the current run; changed under m_mutex
    std::atomic<uint64_t> m_generation{0}; // changed under m_mutex; read without it to spin
    bool m_stop = false;
};

} // namespace bwd3d
