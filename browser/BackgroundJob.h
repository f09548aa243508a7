#pragma once
// Long work (export, import, delete all) on a thread of its own while the window goes on
// painting: once the work has taken half a second, a modal progress dialog shows how far
// it has come and offers Cancel; quicker work shows no dialog at all.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

class QWidget;

// What the work reports and what the window asks of it; shared between the threads.
struct TJobProgress {
    std::atomic<std::int64_t> Done{0};   // records or lines so far
    std::atomic<int> Percent{-1};        // 0..100 when known, else -1
    std::atomic<bool> Cancelled{false};  // the user pressed Cancel
};

struct TJob {
    QString Title;                               // the dialog's caption
    std::function<QString(std::int64_t)> Label;  // the dialog's text for Done
    std::function<void(TJobProgress&)> Work;     // runs on the worker thread
    std::function<void()> OnCancel;              // called on the GUI thread at Cancel; may be empty
};

// Runs job.Work on a worker thread and returns when it has ended, keeping the events of
// the window going meanwhile (user input waits until the dialog is shown, and is then
// held off by it). An error of the work is raised here.
void RunBackgroundJob(QWidget* parent, const TJob& job);
