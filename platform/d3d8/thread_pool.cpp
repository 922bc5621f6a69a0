#include "thread_pool.h"

#include <algorithm>
#include <chrono>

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

// A frame is many draws of a few runs each, one after another, with the calling thread's own
// work between them: a worker that has just left a run watches for the next for a while before
// it sleeps, since being woken costs a context switch and a wait for the scheduler every time.
// The watch is timed rather than counted, as a pause instruction takes from a few to some tens
// of nanoseconds depending on the processor.
static void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
constexpr std::chrono::microseconds kSpinTime{200};

// Spins until done() or kSpinTime has passed; returns done().
template <class Done> static bool SpinUntil(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int i = 1;; ++i) {
        if (done()) return true;
        SpinPause();
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return done();
    }
}

void ThreadPool::WorkerLoop() {
    uint64_t seen = 0;
    for (;;) {
        SpinUntil([&] { return m_generation.load(std::memory_order_acquire) != seen; });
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
    // Wait for the jobs taken by workers. A worker woken for this run that has not yet been
    // scheduled (on a loaded machine that may take milliseconds) is not waited for: it finds
    // every job taken and leaves, touching neither the callable nor its context, and the next
    // run waits for it before changing them. The last jobs usually end within microseconds:
    // watching for that first spares this thread a sleep and a wake-up.
    auto over = [&] { return m_finished.load(std::memory_order_acquire) == jobs; };
    if (SpinUntil(over)) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, over);
}

} // namespace bwd3d
