#include "thread_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace bwd3d {

namespace {

// Sleeping and waking go straight to the kernel's futex on the pool's own counters: a worker
// sleeps on the run number, the caller on the count of finished jobs. A condition variable
// would add a mutex that every woken worker takes at once, and a wake-up call per worker.
void FutexWait(std::atomic<uint32_t>& word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}
void FutexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A frame is many runs, one after another, with the calling thread's own work between them: a
// worker that has just left a run watches for the next for a while before it sleeps, since
// being woken costs a system call, an interrupt of the core it sleeps on and a wait for the
// scheduler, every run. After a few pauses it watches by yielding its core, so that on a busy
// host the calling thread and other programs run in its place rather than wait for it (a
// watch of pauses alone, or a longer one, made the frame slower there: measured at 20, 50,
// 200 and 1000 us). The watch is timed rather than counted, as a pause instruction takes from
// a few to some tens of nanoseconds depending on the processor.
constexpr std::chrono::microseconds kSpinTime{2000};
constexpr int kPauses = 64;

// Spins until done() or kSpinTime has passed; returns done().
template <class Done> bool SpinUntil(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int i = 1;; ++i) {
        if (done()) return true;
        if (i <= kPauses) {
            SpinPause();
            continue;
        }
        std::this_thread::yield();
        if ((i & 7) == 0 && std::chrono::steady_clock::now() >= until) return done();
    }
}

} // namespace

ThreadPool::ThreadPool(int threads) {
    if (threads <= 0) threads = int(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    // Beyond this the bands of a 512-line target run out anyway.
    if (threads > 64) threads = 64;
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
    m_stop.store(true, std::memory_order_seq_cst);
    // A new run number, so that a worker about to sleep on the old one does not.
    m_generation.fetch_add(2, std::memory_order_seq_cst);
    FutexWake(m_generation, INT_MAX);
    for (std::thread& t : m_workers)
        t.join();
}

void ThreadPool::Drain() {
    const int jobs = m_jobs;
    for (;;) {
        int job = m_next.fetch_add(1, std::memory_order_relaxed);
        if (job >= jobs) break;
        m_fn(m_context, job);
        const uint32_t finished = m_finished.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (finished == uint32_t(jobs) && m_callerWaiting.load(std::memory_order_seq_cst))
            FutexWake(m_finished, 1);
    }
}

void ThreadPool::Wake(int workers) {
    if (m_sleeping.load(std::memory_order_seq_cst) > 0) FutexWake(m_generation, workers);
}

void ThreadPool::WorkerLoop() {
    uint32_t seen = 0; // the last run this worker joined
    auto published = [&](uint32_t g) { return g != seen && (g & 1) == 0; };
    for (;;) {
        uint32_t g = m_generation.load(std::memory_order_acquire);
        if (!published(g)) {
            if (!SpinUntil(
                    [&] { return published(m_generation.load(std::memory_order_acquire)); })) {
                m_sleeping.fetch_add(1, std::memory_order_seq_cst);
                g = m_generation.load(std::memory_order_seq_cst);
                if (!published(g) && !m_stop.load(std::memory_order_seq_cst))
                    FutexWait(m_generation, g);
                m_sleeping.fetch_sub(1, std::memory_order_relaxed);
            }
            if (m_stop.load(std::memory_order_acquire)) return;
            continue;
        }
        // Joins the run unless the caller has begun to set up another meanwhile: it changes
        // the run only while no worker is inside one.
        m_busy.fetch_add(1, std::memory_order_seq_cst);
        if (m_generation.load(std::memory_order_seq_cst) != g) {
            m_busy.fetch_sub(1, std::memory_order_release);
            continue;
        }
        seen = g;
        if (const int left = m_toWake.fetch_sub(1, std::memory_order_relaxed) - 1; left > 0)
            Wake(std::min(left, 2));
        Drain();
        m_busy.fetch_sub(1, std::memory_order_release);
    }
}

void ThreadPool::RunJobs(int jobs, JobFn fn, const void* context) {
    if (jobs <= 0) return;
    if (jobs == 1 || m_workers.empty()) {
        for (int i = 0; i < jobs; ++i)
            fn(context, i);
        return;
    }
    // Only this thread changes the run number: odd while the run is being set up.
    const uint32_t g = m_generation.load(std::memory_order_relaxed);
    m_generation.store(g + 1, std::memory_order_seq_cst);
    // A worker that joined the previous run late, when its jobs were all taken, may still be
    // leaving it; it touches nothing once out.
    for (int i = 1; m_busy.load(std::memory_order_seq_cst) != 0; ++i)
        if ((i & 1023) == 0)
            std::this_thread::yield();
        else
            SpinPause();
    m_fn = fn;
    m_context = context;
    m_jobs = jobs;
    m_next.store(0, std::memory_order_relaxed);
    m_finished.store(0, std::memory_order_relaxed);
    // Wake no more workers than there are jobs left for them: a draw of a few jobs should not
    // pay for the whole pool.
    m_toWake.store(std::min(jobs - 1, int(m_workers.size())), std::memory_order_relaxed);
    m_generation.store(g + 2, std::memory_order_seq_cst);
    Wake(1);
    Drain();
    // Wait for the jobs taken by workers. A worker woken for this run that has not yet been
    // scheduled (on a loaded machine that may take milliseconds) is not waited for: it finds
    // every job taken and leaves, touching neither the callable nor its context, and the next
    // run waits for it before changing them. The last jobs usually end within microseconds:
    // watching for that first spares this thread a sleep and a wake-up.
    auto over = [&] { return m_finished.load(std::memory_order_acquire) == uint32_t(jobs); };
    if (SpinUntil(over)) return;
    m_callerWaiting.store(true, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t finished = m_finished.load(std::memory_order_seq_cst);
        if (finished == uint32_t(jobs)) break;
        FutexWait(m_finished, finished);
    }
    m_callerWaiting.store(false, std::memory_order_relaxed);
}

} // namespace bwd3d
