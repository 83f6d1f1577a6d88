// A small task thread pool: a fixed set of worker threads, tasks handed over in
// groups (task sets), and the counting semaphore a set's owner waits on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

namespace testing {
// Called with the worker's index before each worker thread of a pool is started; a
// test makes it throw to simulate a thread that cannot be started. Empty in the program.
extern std::function<void(std::size_t)> beforeWorkerStart;
}  // namespace testing

class Semaphore {
  public:
    void Release();
    // Waits until n releases are available and consumes them.
    void Acquire(std::uint64_t n);

    std::uint64_t count = 0;
    std::mutex mutex;
    std::condition_variable condition;
};

class Task {
  public:
    Task(std::shared_ptr<Semaphore> semaphore, std::uint64_t index, std::uint64_t taskCount);
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    virtual void Run() = 0;
    virtual void SignalDone();

    std::shared_ptr<Semaphore> semaphore;
    std::uint64_t index;
    std::uint64_t taskCount;
};

class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the tasks (borrowed, not owned) for the workers. On a stopped pool they
    // are not run but signalled as done, so that their set's Wait() still returns.
    void Enqueue(const std::vector<Task*>& tasks);
    // Sets the stop flag and wakes every worker; each finishes the task in hand and
    // leaves. Tasks still queued are not run but signalled as done. Any thread, any time.
    void Stop();
    std::size_t ThreadCount() const;

  private:
    void WorkerLoop();
    void JoinAll();

    std::vector<std::unique_ptr<std::thread>> threads;
    std::atomic<bool> stopRequested{false};
    std::deque<Task*> queue;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
};

class TaskSet {
  public:
    explicit TaskSet(std::shared_ptr<ThreadPool> pool);
    virtual ~TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    virtual void Start();
    virtual void Wait();
    virtual bool CreateTasks(std::shared_ptr<Semaphore> semaphore, std::vector<Task*>& taskList);
    virtual void DeleteTasks();

    std::shared_ptr<ThreadPool> pool;
    std::vector<Task*> tasks;
    std::shared_ptr<Semaphore> semaphore;
};

class TaskSet_CopyMemory : public TaskSet {
  public:
    class ATask : public Task {
      public:
        using Task::Task;
        void Run() override;

        std::uint64_t parts = 0;
        std::uint8_t* destination = nullptr;
        const std::uint8_t* source = nullptr;
        std::uint64_t length = 0;
    };

    explicit TaskSet_CopyMemory(std::shared_ptr<ThreadPool> pool);
};

}  // namespace kx
