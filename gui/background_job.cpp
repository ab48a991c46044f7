#include "background_job.hpp"

#include <utility>

namespace korvelin {

bool JobContext::cancelled() const {
    return job_.job_id_.load(std::memory_order_relaxed) != id_;
}

// Queued to the runner: if it is destroyed first, Qt drops the call with it.
void JobContext::post(std::function<void()> f) const {
    BackgroundJob* job = &job_;
    const std::uint64_t id = id_;
    QMetaObject::invokeMethod(
        job,
        [job, id, f = std::move(f)] {
            if (job->job_id_ == id) f();
        },
        Qt::QueuedConnection);
}

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
    cancel();
}

void BackgroundJob::start(Work work) {
    cancel();
    busy_ = true;
    const std::uint64_t id = ++job_id_;
    thread_ = std::thread([this, id, work = std::move(work)] {
        const JobContext context(*this, id);
        Finish finish = work(context);
        context.post([this, id, finish = std::move(finish)] { deliver(id, finish); });
    });
}

// A new id both stops the job (its context reports it cancelled) and drops what it queued.
void BackgroundJob::cancel() {
    if (!thread_.joinable()) return;
    ++job_id_;
    thread_.join();
    busy_ = false;
}

void BackgroundJob::deliver(std::uint64_t id, const Finish& finish) {
    if (id != job_id_ || !thread_.joinable()) return;
    thread_.join();  // the thread ends right after queueing this call
    busy_ = false;
    if (finish) finish();
}

}  // namespace korvelin
