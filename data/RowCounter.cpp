#include "RowCounter.h"

#include "DbError.h"

TTestHook<std::uint64_t> TRowCounter::OnFinish;

TRowCounter::TRowCounter(engines::Connection& source) : source_(source) {}

TRowCounter::~TRowCounter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    stop_.Quit();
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

std::string TRowCounter::Error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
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
        std::string error;
        if (!job->Query.Sql.empty() && !stop_.Stopped(job->Ticket)) {
            n = -1;
            try {
                // Opened here, told to stop as its statements are: no caller waits for it.
                if (!conn_) conn_ = source_.Clone(stop_.Check());
                TInterruptible::Scope scope(stop_, job->Ticket);
                if (scope.Entered()) {
                    auto rs = conn_->QuerySmall(job->Query.Sql, job->Query.Params);
                    if (rs->Next()) n = rs->GetParam(0).i;
                }
            } catch (const std::exception& e) {
                // Stopped, or failed: the caller learns it from -1 (and why from Error).
                // A lost connection is opened anew by the engine at the next count.
                n = -1;
                error = e.what();
            }
            if (stop_.Stopped(job->Ticket)) n = -1, error.clear();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            if (!stop_.Stopped(job->Ticket)) error_ = error;
        }
        OnFinish(job->Ticket);
        if (job->Finished) job->Finished(n);
    }
    conn_.reset();  // closed on the thread that used it
}
