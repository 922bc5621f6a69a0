#include "thread_pool.h"

#include <algorithm>

namespace bwd3d {

ThreadPool::ThreadPool(int threads) {
    if (threads <= 0) threads = int(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    // Beyond this the bands of a 512-line target run out anyway.
    if (threads > 64) threads = 64;
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void ThreadPool::Drain() {
    for (;;) {
        int job = m_next.fetch_add(1, std::memory_order_relaxed);
        if (job >= m_jobs) break;
        m_fn(m_context, job);
        m_finished.fetch_add(1, std::memory_order_acq_rel);
    }
}

// A frame is many draws of three runs each, one after another: a worker that has just left a
// run watches briefly for the next before it sleeps, since being woken costs a context switch
// every time.
static void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
constexpr int kSpins = 2000;

void ThreadPool::WorkerLoop() {
    uint64_t seen = 0;
    for (;;) {
        for (int i = 0; i < kSpins && m_generation.load(std::memory_order_acquire) == seen; ++i)
            SpinPause();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation.load(std::memory_order_relaxed);
            ++m_busy;
        }
        Drain();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_busy;
        }
        m_done.notify_all();
    }
}

void ThreadPool::RunJobs(int jobs, JobFn fn, const void* context) {
    if (jobs <= 0) return;
    if (jobs == 1 || m_workers.empty()) {
        for (int i = 0; i < jobs; ++i)
            fn(context, i);
        return;
    }
    {
        // A worker that woke too late for the previous run may still be leaving it.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_busy == 0; });
        m_fn = fn;
        m_context = context;
        m_jobs = jobs;
        m_next.store(0, std::memory_order_relaxed);
        m_finished.store(0, std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    // Wake no more workers than there are jobs left for them: every wake-up costs a context
    // switch, and a draw of a few jobs should not pay for the whole pool.
    int wanted = std::min(jobs - 1, int(m_workers.size()));
    if (wanted == int(m_workers.size()))
        m_wake.notify_all();
    else
        for (int i = 0; i < wanted; ++i)
            m_wake.notify_one();
    Drain();
    // Wait for the jobs taken by workers and for every worker to leave this run, so that the
    // next run cannot be confused with this one. The last jobs usually end within microseconds:
    // watching for that first spares this thread a sleep and a wake-up.
    auto over = [&] {
        return m_finished.load(std::memory_order_acquire) == jobs &&
               m_busy.load(std::memory_order_acquire) == 0;
    };
    for (int i = 0; i < kSpins && !over(); ++i)
        SpinPause();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, over);
    m_fn = nullptr;
    m_context = nullptr;
}

} // namespace bwd3d
