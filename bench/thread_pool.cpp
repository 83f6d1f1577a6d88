#include "bench/thread_pool.h"

#include <new>
#include <utility>

#include "bench/block_copy.h"

namespace kx {

namespace testing {
std::function<void(std::size_t)> beforeWorkerStart;
}  // namespace testing

namespace {

// Tasks that a stopped pool will never run still count as done for their set, or its
// owner would wait in Wait() forever. Once the last task of a set is signalled the set
// may be gone, so each task is touched only up to its own signal.
template <class TaskList>
void SignalDropped(const TaskList& dropped) {
    for (Task* task : dropped) {
        task->SignalDone();
    }
}

}  // namespace

// ---- Semaphore ----------------------------------------------------------------

void Semaphore::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
    }
    // Callers keep the semaphore alive for this call (Task::SignalDone holds a
    // reference), so waking after the unlock cannot reach a destroyed object.
    condition.notify_one();
}

void Semaphore::Acquire(std::uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [&] { return count >= n; });
    count -= n;
}

// ---- Task ---------------------------------------------------------------------

Task::Task(std::shared_ptr<Semaphore> semaphore_, std::uint64_t index_, std::uint64_t taskCount_)
    : semaphore(std::move(semaphore_)), index(index_), taskCount(taskCount_) {}

Task::~Task() = default;

void Task::SignalDone() {
    // As soon as the release is counted, the set's owner may return from Wait() and
    // delete this task together with its reference to the semaphore. The local
    // reference keeps the semaphore alive until Release() has returned.
    const std::shared_ptr<Semaphore> keep = semaphore;
    keep->Release();
}

// ---- ThreadPool ---------------------------------------------------------------

ThreadPool::ThreadPool(std::size_t threadCount) {
    try {
        threads.reserve(threadCount);
        for (std::size_t i = 0; i < threadCount; ++i) {
            if (testing::beforeWorkerStart) {
                testing::beforeWorkerStart(i);
            }
            threads.push_back(std::make_unique<std::thread>(&ThreadPool::WorkerLoop, this));
        }
    } catch (...) {
        // The destructor does not run for a pool that was never constructed: the
        // workers already started must be stopped and joined here.
        Stop();
        JoinAll();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    Stop();
    JoinAll();
}

void ThreadPool::Enqueue(const std::vector<Task*>& tasks) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (!stopRequested) {
            queue.insert(queue.end(), tasks.begin(), tasks.end());
            queued = true;
        }
    }
    if (!queued) {
        SignalDropped(tasks);  // a stopped pool runs nothing more
        return;
    }
    if (tasks.size() == 1) {
        queueCondition.notify_one();
    } else {
        queueCondition.notify_all();
    }
}

void ThreadPool::Stop() {
    std::deque<Task*> dropped;
    {
        // The flag is set under the queue lock: a worker that has just found the
        // queue empty and the flag clear is then already waiting, and the wake-up
        // below reaches it.
        std::lock_guard<std::mutex> lock(queueMutex);
        stopRequested = true;
        dropped.swap(queue);
    }
    queueCondition.notify_all();
    SignalDropped(dropped);
}

std::size_t ThreadPool::ThreadCount() const {
    return threads.size();
}

void ThreadPool::WorkerLoop() {
    while (!stopRequested) {
        Task* task = nullptr;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueCondition.wait(lock, [this] { return !queue.empty() || stopRequested; });
            if (stopRequested) {
                break;  // tasks still queued are not run
            }
            task = queue.front();
            queue.pop_front();
        }
        task->Run();
        task->SignalDone();
    }
}

void ThreadPool::JoinAll() {
    for (const std::unique_ptr<std::thread>& thread : threads) {
        thread->join();
    }
    // Stop() has emptied the queue and Enqueue() queues nothing once the pool is
    // stopped, so no task is left to drop.
    threads.clear();
}

// ---- TaskSet ------------------------------------------------------------------

TaskSet::TaskSet(std::shared_ptr<ThreadPool> pool_)
    : pool(std::move(pool_)), semaphore(std::make_shared<Semaphore>()) {}

TaskSet::~TaskSet() {
    for (Task* task : tasks) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the set owns them, the queue borrows
        delete task;
    }
    tasks.clear();
    semaphore.reset();
}

void TaskSet::Start() {
    pool->Enqueue(tasks);
}

void TaskSet::Wait() {
    semaphore->Acquire(tasks.size());
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a derived set's tasks share the semaphore
bool TaskSet::CreateTasks(std::shared_ptr<Semaphore>, std::vector<Task*>&) {
    return false;
}

void TaskSet::DeleteTasks() {
    for (Task* task : tasks) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the set owns them, the queue borrows
        delete task;
    }
    tasks.clear();
}

// ---- TaskSet_CopyMemory -------------------------------------------------------

TaskSet_CopyMemory::TaskSet_CopyMemory(std::shared_ptr<ThreadPool> pool_)
    : TaskSet(std::move(pool_)) {
    if (CreateTasks(semaphore, tasks)) {
        return;
    }
    DeleteTasks();
    const std::uint64_t n = pool->ThreadCount();
    tasks.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        auto* task = new (std::nothrow) ATask(semaphore, i, n);
        if (task == nullptr) {
            continue;  // this slice is left out of the set
        }
        task->parts = n;
        tasks.push_back(task);
    }
}

void TaskSet_CopyMemory::ATask::Run() {
    if (index >= parts) {
        return;
    }
    const std::uint64_t slice = length / parts;
    const std::uint64_t offset = index * slice;
    std::uint64_t size = slice;
    if (index == parts - 1) {
        size += length % parts;
    }
    CopyBlock(destination + offset, source + offset, size);
}

}  // namespace kx
