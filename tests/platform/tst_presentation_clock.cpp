// The presentation clock: when the change after a frame is due, that Refresh sends what changed
// and that a wait after it counts from when the frame was reported on the screen.
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/presentation/presentation_clock.h"
#include "platform/presentation/system.h"
#include "tests/support/recording_path.h"

#include <QApplication>
#include <QTest>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

Q_DECLARE_METATYPE(std::chrono::nanoseconds)

namespace {

constexpr nanoseconds kFrame60 = 16'666'667ns;

} // namespace

class TestPresentationClock : public QObject {
    Q_OBJECT

private slots:
    void nextChangeDue_data()
    {
        QTest::addColumn<nanoseconds>("length");
        QTest::addColumn<nanoseconds>("frame");
        QTest::addColumn<nanoseconds>("latency");
        QTest::addColumn<nanoseconds>("due");
        QTest::newRow("screen follows changes: less the latency")
            << nanoseconds(100ms) << 0ns << nanoseconds(2ms) << nanoseconds(98ms);
        QTest::newRow("latency beyond the length: at once")
            << nanoseconds(20ms) << 0ns << nanoseconds(30ms) << 0ns;
        QTest::newRow("whole frames: nearest count, half a frame ahead")
            << nanoseconds(100ms) << kFrame60 << nanoseconds(2ms) << 6 * kFrame60 - kFrame60 / 2;
        QTest::newRow("20 ms at 60 Hz is one frame")
            << nanoseconds(20ms) << kFrame60 << 0ns << kFrame60 - kFrame60 / 2;
        QTest::newRow("less than a frame is still one")
            << nanoseconds(3ms) << kFrame60 << 0ns << kFrame60 - kFrame60 / 2;
        QTest::newRow("latency beyond half a frame leads by the latency")
            << nanoseconds(100ms) << kFrame60 << nanoseconds(15ms)
            << 6 * kFrame60 - nanoseconds(15ms);
        QTest::newRow("latency beyond the frames: at once")
            << nanoseconds(20ms) << kFrame60 << nanoseconds(40ms) << 0ns;
    }
    void nextChangeDue()
    {
        QFETCH(nanoseconds, length);
        QFETCH(nanoseconds, frame);
        QFETCH(nanoseconds, latency);
        QFETCH(nanoseconds, due);
        const PresentationTime shown(1h);
        QCOMPARE((NextChangeDue(shown, length, frame, latency) - shown).count(), due.count());
    }

    // Refresh paints what changed before the frame goes to the display, not afterwards.
    void refreshSendsWhatChanged()
    {
        auto& clock = PresentationClock::Instance();
        auto path = std::make_unique<RecordingPath>(clock, 0ms);
        RecordingPath& recording = *path;
        TForm form;
        form.resize(200, 100);
        auto* label = new TLabel(&form);
        label->setGeometry(10, 10, 100, 30);
        label->SetCaption(QStringLiteral("42"));
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        clock.UsePath(std::move(path));

        label->Hide();
        form.Refresh();
        QVERIFY(!Drawn(recording.sent.back().picture, label->geometry()));
        label->Show();
        form.Refresh();
        QVERIFY(Drawn(recording.sent.back().picture, label->geometry()));
        label->Hide();
        form.Refresh();
        QVERIFY(!Drawn(recording.sent.back().picture, label->geometry()));
        clock.UsePath(nullptr);
    }

    // A wait after a frame does not end before the frame was reported on the screen, and counts
    // its length from then, less what frames take to get there.
    void waitCountsFromTheReport()
    {
        auto& clock = PresentationClock::Instance();
        constexpr auto kDelay = 40ms;
        auto path = std::make_unique<RecordingPath>(clock, kDelay);
        RecordingPath& recording = *path;
        TForm form;
        form.resize(200, 100);
        auto* label = new TLabel(&form);
        label->setGeometry(10, 10, 100, 30);
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        clock.UsePath(std::move(path));

        for (int i = 0; i < 4; ++i) {
            label->setVisible(i % 2 == 0);
            form.Refresh();
            Sleep(30);
            const auto returned = PresentationClock::Clock::now();
            QCOMPARE(recording.reportedAt.size(), recording.sent.size());
            // The first frame's time to the screen is not yet known; later ones took kDelay.
            const auto latency = i == 0 ? 0ms : kDelay;
            QVERIFY(returned >= recording.sent.back().at + kDelay + 30ms - latency);
        }
        clock.UsePath(nullptr);
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TestPresentationClock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_presentation_clock.moc"
