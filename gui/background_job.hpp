#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <QObject>

namespace korvelin {

class BackgroundJob;

// What a running job sees of its runner.
class JobContext {
  public:
    JobContext(BackgroundJob& job, std::uint64_t id) : job_(job), id_(id) {}
    bool cancelled() const;
    // Runs f on the window's thread, unless the job is cancelled by then.
    void post(std::function<void()> f) const;

  private:
    BackgroundJob& job_;
    std::uint64_t id_;
};

// Runs one job at a time on a thread of its own, so that the window stays usable meanwhile.
// A job returns what is to be done with its result on the window's thread; a cancelled job's
// result is dropped. The destructor cancels and waits.
class BackgroundJob : public QObject {
    Q_OBJECT

  public:
    using Finish = std::function<void()>;
    using Work = std::function<Finish(const JobContext& context)>;

    explicit BackgroundJob(QObject* parent = nullptr);
    ~BackgroundJob() override;

    // Cancels a running job, then starts work.
    void start(Work work);
    // Tells the running job to stop and waits for its thread; its result is dropped.
    void cancel();
    bool busy() const { return busy_; }

  private:
    friend class JobContext;
    void deliver(std::uint64_t id, const Finish& finish);

    std::thread thread_;
    std::atomic<std::uint64_t> job_id_{0};
    bool busy_ = false;
};

}  // namespace korvelin
