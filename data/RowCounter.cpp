#include "RowCounter.h"

#include "DbError.h"

TRowCounter::TRowCounter(engines::Connection& source) : source_(source) {}

TRowCounter::~TRowCounter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void TRowCounter::Start(TSqlText q, Done done, std::int64_t known) {
    Cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto job = std::make_unique<Job>();
        job->Ticket = ++tickets_;
        job->Query = std::move(q);
        job->Known = known;
        job->Finished = std::move(done);
        queue_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
}

void TRowCounter::Cancel() {
    std::uint64_t below;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        below = tickets_ + 1;
    }
    stop_.StopBelow(below);
}

bool TRowCounter::Busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_ || !queue_.empty();
}

void TRowCounter::Run() {
    BackgroundThreadPriority();
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) break;  // quit, with every callback made
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        std::int64_t n = stop_.Stopped(job->Ticket) ? -1 : job->Known;
        if (!job->Query.Sql.empty() && !stop_.Stopped(job->Ticket)) {
            n = -1;
            try {
                if (!conn_ && !stop_.Stopped(job->Ticket)) conn_ = source_.Clone();
                if (!conn_) throw EDatabaseError("cancelled");
                TInterruptible::Scope scope(stop_, *conn_, job->Ticket);
                if (scope.Entered()) {
                    auto rs = conn_->Query(job->Query.Sql, job->Query.Params);
                    if (rs->Next()) n = rs->GetParam(0).i;
                }
            } catch (const std::exception&) {
                n = -1;  // interrupted, or the connection failed: the caller learns it from -1
            }
            if (stop_.Stopped(job->Ticket)) n = -1;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        if (job->Finished) job->Finished(n);
    }
    conn_.reset();  // closed on the thread that used it
}
