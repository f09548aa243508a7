/*
 * Runs the work on a std::thread while the calling thread turns the event loop and copies the
 * shared atomics into a modal dialog. The loop ends only when the worker raises its finished flag;
 * the thread is then joined and an exception it caught is rethrown to the caller. Cancelling is
 * just a request: the dialog sets a flag and waits for the work to end.
 */
#include "BackgroundJob.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <functional>
#include <thread>

namespace {

constexpr int ProgressDialogDelayMs = 500;

class TdlgProgress : public QDialog {
public:
    TdlgProgress(QWidget* parent, const QString& title) : QDialog(parent) {
        setObjectName("dlgProgress");
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        lblProgress = new QLabel(this);
        lblProgress->setObjectName("lblProgress");
        lblProgress->setMinimumWidth(320);
        barProgress = new QProgressBar(this);
        barProgress->setObjectName("barProgress");
        btnCancel = new QPushButton("Cancel", this);
        btnCancel->setObjectName("btnCancel");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(lblProgress);
        layout->addWidget(barProgress);
        layout->addWidget(btnCancel, 0, Qt::AlignRight);
        connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    // Cancel, Esc and the close box ask the work to stop; the dialog stays until it has.
    void reject() override {
        if (OnCancel) OnCancel();
    }
    void Show(const QString& label, int percent) {
        lblProgress->setText(label);
        // A range of 0 to 0 makes Qt draw a busy bar, which is what a Percent of -1 gets.
        barProgress->setRange(0, percent < 0 ? 0 : 100);
        if (percent >= 0) barProgress->setValue(percent);
    }

    QLabel* lblProgress;
    QProgressBar* barProgress;
    QPushButton* btnCancel;
    std::function<void()> OnCancel;
};

}  // namespace

void RunBackgroundJob(QWidget* parent, const TJob& job) {
    TJobProgress progress;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            job.Work(progress);
        } catch (...) {
            // An exception leaving the thread function would terminate the program.
            failure = std::current_exception();
        }
        finished = true;
    });

    TdlgProgress dialog(parent, job.Title);
    dialog.OnCancel = [&] {
        // exchange returns the earlier value, so Esc after Cancel stops here and job.OnCancel runs
        // at most once.
        if (progress.Cancelled.exchange(true)) return;
        dialog.btnCancel->setEnabled(false);
        if (job.OnCancel) job.OnCancel();
    };
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    // Nothing is connected to this timer: its timeouts wake processEvents, which could otherwise
    // sleep on after the worker has finished.
    tick.start(50);
    while (!finished) {
        if (!dialog.isVisible() && clock.elapsed() >= ProgressDialogDelayMs) dialog.show();
        if (dialog.isVisible()) {
            dialog.Show(progress.Cancelled ? QString("Cancelling\u2026") : job.Label(progress.Done),
                        progress.Percent);
        }
        // Until the dialog is there to hold it off, input waits in the queue.
        QCoreApplication::processEvents(
            dialog.isVisible() ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                               : QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    // The worker uses this function's locals by reference, and failure may be read only after the
    // join.
    worker.join();
    dialog.hide();
    if (failure) std::rethrow_exception(failure);
}
