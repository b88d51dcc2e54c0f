// Soak run of the trainer: many tasks on the real main window, one showing of 20 ms each, every
// task checked, right and wrong answers in turn. It fails when a verdict is not the one the
// answer calls for or when resident memory grows by 1 MiB or more from task 1,000 to the end.
//
// Usage: tsifmig_soak [tasks]   (10,000 by default; runs on the offscreen platform)
#include "platform/forms/application.h"
#include "src/Unit1.h"
#include "src/Unit2.h"
#include "src/Unit3.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TSIFMIG_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSIFMIG_SOAK_SANITIZED 1
#endif
#endif

namespace {

constexpr long kDefaultTasks = 10'000;
constexpr long kBaselineTask = 1'000;
constexpr long kGrowthLimitKiB = 1024;

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

double MiB(long kib)
{
    return kib / 1024.0;
}

struct Soak {
    long tasks = kDefaultTasks;
    long baselineTask = kBaselineTask;
    long done = 0;
    long wrongVerdicts = 0;
    long baselineKiB = 0;
    long finalKiB = 0;

    // One task: New task with 1 to 10 digits in turn, an answer, Check.
    void RunTask()
    {
        Form1->SpinEdit1->SetValue(done % 10 + 1);
        Form1->Button1->click();
        const bool right = done % 2 == 0;
        const QString number = Form1->Label9->Caption();
        Form1->Edit1->setText(right ? number : number + u'0');
        Form1->Button5->click();
        const bool shownRight = Form1->Label6->Visible() && !Form1->Label7->Visible();
        const bool shownWrong = Form1->Label7->Visible() && Form1->Label9->Visible();
        if (right ? !shownRight : !shownWrong) {
            if (wrongVerdicts == 0)
                std::fprintf(stderr, "task %ld: number \"%s\", answer \"%s\", wrong verdict\n",
                             done + 1, qPrintable(number), qPrintable(Form1->Edit1->Text()));
            ++wrongVerdicts;
        }
        ++done;
        if (done == baselineTask)
            baselineKiB = ResidentKiB();
    }

    // Each task runs from the message loop, as a click does in the program.
    void Next()
    {
        if (done == tasks) {
            finalKiB = ResidentKiB();
            Application->Terminate();
            return;
        }
        RunTask();
        QTimer::singleShot(0, [this] { Next(); });
    }
};

} // namespace

int main(int argc, char** argv)
{
    Soak soak;
    if (argc > 1)
        soak.tasks = std::max(1L, std::atol(argv[1]));
    soak.baselineTask = std::min(kBaselineTask, std::max(1L, soak.tasks / 10));

    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    Form1->SpinEdit2->SetValue(1);
    Form1->SpinEdit3->SetValue(20);

    const auto start = std::chrono::steady_clock::now();
    QTimer::singleShot(0, [&soak] { soak.Next(); });
    Application->Run();
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;

    const long growthKiB = soak.finalKiB - soak.baselineKiB;
    std::printf("tasks: %ld (1 showing of 20 ms each, 1 to 10 digits), wrong verdicts: %ld\n",
                soak.done, soak.wrongVerdicts);
    std::printf("resident memory: %.2f MiB at task %ld, %.2f MiB at task %ld, growth %.3f MiB\n",
                MiB(soak.baselineKiB), soak.baselineTask, MiB(soak.finalKiB), soak.done,
                MiB(growthKiB));
    std::printf("time taken: %.1f s\n", taken.count());

    bool ok = soak.wrongVerdicts == 0;
#ifdef TSIFMIG_SOAK_SANITIZED
    // The sanitizers keep freed memory in quarantine, so resident memory tells nothing here.
    std::printf("memory growth not judged under the sanitizers\n");
#else
    if (growthKiB >= kGrowthLimitKiB) {
        std::printf("resident memory grew by 1 MiB or more\n");
        ok = false;
    }
#endif
    std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
