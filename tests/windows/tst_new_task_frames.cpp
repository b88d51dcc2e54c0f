// What New task sends to the display: every showing and every pause is a frame of its own,
// painted before its wait begins.
#include "platform/presentation/presentation_clock.h"
#include "tests/support/recording_path.h"
#include "tests/support/windows.h"

#include <QApplication>
#include <QTest>

using namespace std::chrono_literals;

class TestNewTaskFrames : public QObject {
    Q_OBJECT

private slots:
    void eachShowingAndPauseIsAFrame()
    {
        Windows windows;
        TForm1& form = windows.main;
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.SpinEdit2->SetValue(3);
        form.SpinEdit3->SetValue(20);
        auto& clock = PresentationClock::Instance();
        auto path = std::make_unique<RecordingPath>(clock, 0ms);
        // Taken before the pointer is moved into the clock, which owns the path from then on.
        RecordingPath& recording = *path;
        clock.UsePath(std::move(path));

        // Called directly, without a click; it returns once the whole task has run, so the
        // recording is complete.
        form.Button1Click();

        QStringList frames;
        // Frames are judged by their picture: something drawn in the label's area counts as the
        // number. This is done before the path is replaced below, while the recording surely
        // exists.
        for (const auto& sent : recording.sent)
            if (sent.byRefresh)
                frames << (Drawn(sent.picture, form.Label9->geometry()) ? "number" : "blank");
        clock.UsePath(nullptr);
        // Three showings, each followed by its pause, make six frames.
        QCOMPARE(frames, QStringList({"number", "blank", "number", "blank", "number", "blank"}));
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TestNewTaskFrames test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_new_task_frames.moc"
