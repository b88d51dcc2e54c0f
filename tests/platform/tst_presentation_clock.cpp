// The presentation clock: which display path it takes for what the display offers, when the
// change after a frame is due by what the path said of the frames so far, that Refresh sends
// what changed, and that a wait counts from the report, or from the estimate where the report
// does not come in time.
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/presentation/pacing.h"
#include "platform/presentation/presentation_clock.h"
#include "platform/presentation/presentation_path.h"
#include "platform/presentation/system.h"
#include "tests/support/recording_path.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// A window with one label, as the tests' frames carry it.
struct LabelWindow {
    LabelWindow()
    {
        form.resize(200, 100);
        label->setGeometry(10, 10, 100, 30);
    }
    // Shows the window and, once it is on the screen, drives the clock through the path;
    // whether the window came up.
    [[nodiscard]] bool ShowOn(std::unique_ptr<PresentationPath> path)
    {
        form.Show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        PresentationClock::Instance().UsePath(std::move(path));
        return true;
    }
    TForm form;
    TLabel* label = new TLabel(&form);
};

// A report's delay in milliseconds, or none for a negative one: the path never reports.
std::optional<std::chrono::milliseconds> ReportDelay(int delay)
{
    return delay >= 0 ? std::optional(std::chrono::milliseconds(delay)) : std::nullopt;
}

// The delays of the frames sent, in ms, one for each, the last for all after it.
RecordingPath::Delays ReportDelays(std::vector<int> delays)
{
    return [delays = std::move(delays)](std::size_t i) {
        return ReportDelay(delays[std::min(i, delays.size() - 1)]);
    };
}

// A recording path whose compositor holds a frame back until it is complete.
class HoldingPath : public RecordingPath {
public:
    using RecordingPath::RecordingPath;
    bool HoldsFrames() const override { return true; }
};

// A recording path beyond which a compositor shows frames and says nothing of them.
class UnseenCompositorPath : public RecordingPath {
public:
    using RecordingPath::RecordingPath;
    bool CompositorUnseen() const override { return true; }
};

constexpr nanoseconds kFrame60 = 16'666'667ns;

nanoseconds Ms(double milliseconds)
{
    return nanoseconds(static_cast<std::int64_t>(milliseconds * 1e6));
}

PresentationTime At(double milliseconds)
{
    // Far from the clock's zero, as a running system's times are.
    return PresentationTime(1h) + Ms(milliseconds);
}

// What happened on a display path, in order: a frame sent, or a report of one.
struct Event {
    enum Kind { kSent, kPainted, kShown, kDrawn, kDiscarded, kTaken } kind;
    std::uint64_t frame;
    double at;
    double frameLength = 0;
};
using Events = std::vector<Event>;

// A frame sent by Refresh at `at` and reported on the screen `latency` later, frames `apart`.
Events Steady(std::uint64_t first, int count, double at, double apart, double latency,
              double frameLength = 0)
{
    Events events;
    for (int i = 0; i < count; ++i) {
        const double sent = at + i * apart;
        events.push_back({Event::kSent, first + i, sent});
        events.push_back({Event::kShown, first + i, sent + latency, frameLength});
    }
    return events;
}

Events operator+(Events events, const Events& more)
{
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

} // namespace

Q_DECLARE_METATYPE(std::chrono::nanoseconds)
Q_DECLARE_METATYPE(Events)
Q_DECLARE_METATYPE(DisplayOffers)
Q_DECLARE_METATYPE(PathChoice)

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
        QTest::newRow("latency beyond the length: before the frame is shown")
            << nanoseconds(20ms) << 0ns << nanoseconds(30ms) << nanoseconds(-10ms);
        QTest::newRow("whole frames: nearest count, half a frame ahead")
            << nanoseconds(100ms) << kFrame60 << nanoseconds(2ms) << 6 * kFrame60 - kFrame60 / 2;
        QTest::newRow("20 ms at 60 Hz is one frame")
            << nanoseconds(20ms) << kFrame60 << 0ns << kFrame60 - kFrame60 / 2;
        QTest::newRow("less than a frame is still one")
            << nanoseconds(3ms) << kFrame60 << 0ns << kFrame60 - kFrame60 / 2;
        QTest::newRow("latency beyond half a frame leads by the latency")
            << nanoseconds(100ms) << kFrame60 << nanoseconds(15ms)
            << 6 * kFrame60 - nanoseconds(15ms);
        QTest::newRow("latency beyond the frames: before the frame is shown")
            << nanoseconds(20ms) << kFrame60 << nanoseconds(40ms) << kFrame60 - nanoseconds(40ms);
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

    void choosePath_data()
    {
        QTest::addColumn<DisplayOffers>("offers");
        QTest::addColumn<PathChoice>("path");
        const DisplayOffers x11{.x11 = true};
        auto with = [&](auto change) {
            DisplayOffers offers = x11;
            change(offers);
            return offers;
        };
        QTest::newRow("Wayland feedback")
            << DisplayOffers{.waylandFeedback = true} << PathChoice::kWaylandFeedback;
        QTest::newRow("no display server") << DisplayOffers{} << PathChoice::kServerRoundTrip;
        QTest::newRow("bare X server") << x11 << PathChoice::kServerRoundTrip;
        QTest::newRow("compositing manager reporting frames")
            << with([](DisplayOffers& o) { o.frameReports = o.composited = true; })
            << PathChoice::kFrameReportsHeld;
        QTest::newRow("frame reports under Xwayland: nothing held")
            << with([](DisplayOffers& o) { o.frameReports = o.composited = o.xwayland = true; })
            << PathChoice::kFrameReports;
        QTest::newRow("compositing manager reporting nothing: read back")
            << with([](DisplayOffers& o) { o.composited = true; }) << PathChoice::kScreenReadback;
        QTest::newRow("rootless Xwayland: the server's answer, never the root")
            << with([](DisplayOffers& o) { o.composited = o.xwayland = true; })
            << PathChoice::kXwaylandRoundTrip;
    }
    void choosePath()
    {
        QFETCH(DisplayOffers, offers);
        QFETCH(PathChoice, path);
        QCOMPARE(ChoosePath(offers), path);
    }

    // The pacing rules, from what a path said: each row's events, then when the change after
    // the last committed frame is due for it to stay `length` (in ms after the events' zero).
    void changeDue_data()
    {
        QTest::addColumn<bool>("reports");
        QTest::addColumn<bool>("holdsFrames");
        QTest::addColumn<Events>("events");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("due");
        // A task's first frame after an idle spell, then frames taking 5 ms to the screen.
        const Events warm = Steady(1, 1, 0, 0, 5) + Steady(2, 3, 100, 100, 5);
        QTest::newRow("reported: from the report, less the latency")
            << true << false << warm + Events{{Event::kSent, 5, 400}, {Event::kShown, 5, 410}}
            << 100.0 << 505.0;
        QTest::newRow("never reported: from the send and the recent latency")
            << true << false << warm + Events{{Event::kSent, 5, 400}} << 100.0 << 500.0;
        // Reports that come 40 ms after the frame, later than the 30 ms wait.
        QTest::newRow("a late report of the frame before is not this frame's")
            << true << false
            << Steady(1, 1, 0, 0, 40) + Steady(2, 3, 100, 100, 40) +
                   Events{{Event::kSent, 5, 400}, {Event::kSent, 6, 430}, {Event::kShown, 5, 440}}
            << 50.0 << 480.0;
        QTest::newRow("an event-loop frame's report after the commit covers it")
            << true << false
            << warm + Events{{Event::kSent, 5, 400},
                             {Event::kPainted, 6, 402},
                             {Event::kShown, 6, 409}}
            << 100.0 << 504.0;
        QTest::newRow("held frames: the quickest recent latency")
            << true << true
            << Steady(1, 1, 0, 0, 2) + Steady(2, 1, 100, 100, 2, 50.0 / 3) +
                   Steady(3, 2, 200, 100, 14, 50.0 / 3) + Events{{Event::kSent, 5, 400}}
            << 100.0 << 402.0 + 100 - 25.0 / 3;
        QTest::newRow("not held: the median")
            << true << false
            << Steady(1, 1, 0, 0, 2) + Steady(2, 1, 100, 100, 2, 50.0 / 3) +
                   Steady(3, 2, 200, 100, 14, 50.0 / 3) + Events{{Event::kSent, 5, 400}}
            << 100.0 << 400.0 + 100;
        QTest::newRow("a task's first frame: as the first frames took")
            << true << false
            << Steady(1, 1, 0, 0, 25) + Steady(2, 3, 100, 100, 5) + Steady(5, 1, 2000, 0, 25) +
                   Steady(6, 2, 2100, 100, 5) + Events{{Event::kSent, 8, 5000}}
            << 100.0 << 5120.0;
        // Frames that take 40 ms to the screen, and changes of 20 ms.
        const Events queued =
            Steady(1, 1, 0, 0, 40) +
            Events{{Event::kSent, 2, 100}, {Event::kSent, 3, 120}, {Event::kShown, 2, 140}};
        QTest::newRow("frames that take longer than D: sent before the last is shown")
            << true << false << queued << 20.0 << 160.0 + 20 - 40;
        QTest::newRow("no stated frames: the usual latency, not the quickest")
            << true << false
            << Steady(1, 1, 0, 0, 40) + Events{{Event::kSent, 2, 100},  {Event::kSent, 3, 120},
                                               {Event::kShown, 2, 135}, {Event::kSent, 4, 140},
                                               {Event::kShown, 3, 160}, {Event::kSent, 5, 160},
                                               {Event::kShown, 4, 185}}
            << 20.0 << 160.0 + 40 + 20 - 40;
        // The compositor takes frames 5 ms after they come.
        const Events taken =
            Steady(1, 1, 0, 0, 40) + Events{{Event::kSent, 2, 100},  {Event::kTaken, 2, 105},
                                            {Event::kSent, 3, 120},  {Event::kTaken, 3, 125},
                                            {Event::kShown, 2, 140}, {Event::kSent, 4, 140}};
        QTest::newRow("not taken yet: none before it is taken, a frame late at most")
            << true << false << taken << 20.0 << 140.0 + 20 + 50.0 / 3;
        QTest::newRow("taken: before it is shown")
            << true << false << taken + Events{{Event::kTaken, 4, 145}} << 20.0 << 160.0;
        QTest::newRow("taken 10 ms late: shown as much later")
            << true << false << taken + Events{{Event::kTaken, 4, 155}} << 20.0 << 170.0;
        QTest::newRow("a replaced frame, frames taking longer than D: none before it is shown")
            << true << false << queued + Events{{Event::kDiscarded, 3, 141}, {Event::kSent, 4, 160}}
            << 20.0 << 200.0;
        // Held back for, each frame was shown only 10 ms after the next was sent.
        Events heldInVain = queued + Events{{Event::kDiscarded, 3, 141}};
        for (std::uint64_t frame = 4; frame <= 7; ++frame) {
            const double sent = 160 + (frame - 4) * 40.0;
            heldInVain = heldInVain + Events{{Event::kSent, frame, sent}};
            if (frame > 4)
                heldInVain = heldInVain + Events{{Event::kShown, frame - 1, sent + 10}};
        }
        QTest::newRow("frames shown only once the next came: held back no longer")
            << true << false << heldInVain << 20.0 << 280.0 + 20;
        QTest::newRow("a replaced frame: none sent before the last is shown")
            << true << false
            << Steady(1, 1, 0, 0, 18, 50.0 / 3) + Steady(2, 2, 100, 100, 18, 50.0 / 3) +
                   Events{{Event::kSent, 4, 300},
                          {Event::kSent, 5, 310},
                          {Event::kDiscarded, 4, 312},
                          {Event::kSent, 6, 400}}
            << 20.0 << 418.0;
        QTest::newRow("drawn only: from the drawing")
            << true << false
            << Events{{Event::kSent, 1, 0},    {Event::kDrawn, 1, 3},  {Event::kSent, 2, 100},
                      {Event::kDrawn, 2, 103}, {Event::kSent, 3, 200}, {Event::kDrawn, 3, 203},
                      {Event::kSent, 4, 300},  {Event::kDrawn, 4, 304}}
            << 100.0 << 401.0;
        QTest::newRow("drawn only, whole frames: sent whole frames apart")
            << true << false << Events{{Event::kSent, 1, 0},   {Event::kDrawn, 1, 3, 50.0 / 3},
                                       {Event::kSent, 2, 100}, {Event::kDrawn, 2, 103, 50.0 / 3},
                                       {Event::kSent, 3, 200}, {Event::kDrawn, 3, 203, 50.0 / 3},
                                       {Event::kSent, 4, 300}, {Event::kDrawn, 4, 304, 50.0 / 3}}
            << 20.0 << 304.0 + 50.0 / 3 - 3;
        QTest::newRow("drawn, shown later: the screen by the offset learnt")
            << true << false
            << Events{{Event::kSent, 1, 0},   {Event::kDrawn, 1, 1},   {Event::kShown, 1, 9},
                      {Event::kSent, 2, 100}, {Event::kDrawn, 2, 101}, {Event::kShown, 2, 109},
                      {Event::kSent, 3, 200}, {Event::kDrawn, 3, 201}, {Event::kShown, 3, 209},
                      {Event::kSent, 4, 300}, {Event::kDrawn, 4, 301}}
            << 100.0 << 400.0;
        QTest::newRow("stated frame length: whole frames")
            << true << false << warm + Steady(5, 1, 400, 0, 5, 50.0 / 3) << 20.0
            << 405.0 + 50.0 / 3 - 25.0 / 3;
        // A screen that states 60 Hz frames and shows changes 8 and 10 ms apart, between its
        // frames' edges, 1 ms after they were sent (nested mutter): one after a frame that took
        // 3 ms, the others sent soon after the last was shown.
        const double f60 = 50.0 / 3;
        const Events offEdges = Steady(1, 1, 0, 0, 5, f60) + Steady(2, 1, 100, 0, 3, f60) +
                                Steady(3, 5, 110, 10, 1, f60);
        QTest::newRow("stated frames not kept: follows changes, less the quickest")
            << true << false << offEdges << 20.0 << 151.0 + 20 - 1;
        QTest::newRow("follows changes: the quickest of many changes")
            << true << false << offEdges + Steady(8, 7, 160, 10, 4, f60) << 20.0 << 224.0 + 20 - 1;
        QTest::newRow("stated frames not kept 490 ms apart")
            << true << false << Steady(1, 1, 0, 0, 5, f60) + Steady(2, 3, 500, 490, 1, f60) << 500.0
            << 1481.0 + 500 - 1;
        QTest::newRow("stated frames, shown sooner than a frame apart: follows changes")
            << true << false
            << Steady(1, 1, 0, 0, 5, f60) + Steady(2, 1, 100, 0, 10, f60) +
                   Events{{Event::kSent, 3, 111},
                          {Event::kShown, 3, 117, f60},
                          {Event::kSent, 4, 125},
                          {Event::kShown, 4, 127, f60}}
            << 20.0 << 127.0 + 20 - 10;
        QTest::newRow("stated frames, drawn slower and late: whole frames")
            << true << false << Steady(1, 1, 0, 0, 5, f60) + Steady(2, 6, 100, 20, 15, f60) << 20.0
            << 215.0 + f60 - 15;
        // A screen of 60 Hz frames that shows changes one or two frames apart at its frames'
        // edges, sent 2 or 6 ms before, and states no frame length.
        Events quantised;
        double edge = 1000;
        for (std::uint64_t frame = 1; frame <= 12; ++frame) {
            const double ahead = frame % 2 == 0 ? 2 : 6;
            quantised = quantised + Steady(frame, 1, edge - ahead, 0, ahead);
            edge += frame % 2 == 0 ? 50.0 / 3 : 100.0 / 3;
        }
        const double lastShown = edge - 50.0 / 3;
        QTest::newRow("learnt frame length: whole frames")
            << true << false << quantised << 20.0 << lastShown + 25.0 / 3;
        QTest::newRow("held frames: no frame length learnt")
            << true << true << quantised << 20.0 << lastShown + 20 - 2;
        QTest::newRow("changes shown exactly as sent teach no frames")
            << true << false << warm + Steady(5, 1, 400, 0, 5) << 20.0 << 420.0;
        QTest::newRow("server's answer: event-loop frames teach no latency")
            << false << false
            << Steady(1, 1, 0, 0, 1) + Steady(2, 2, 100, 100, 1) +
                   Events{{Event::kPainted, 4, 350},
                          {Event::kShown, 4, 380},
                          {Event::kPainted, 5, 360},
                          {Event::kShown, 5, 390}} +
                   Steady(6, 1, 400, 0, 1)
            << 100.0 << 500.0;
    }
    void changeDue()
    {
        QFETCH(bool, reports);
        QFETCH(bool, holdsFrames);
        QFETCH(Events, events);
        QFETCH(double, length);
        QFETCH(double, due);
        Pacing pacing(reports, holdsFrames);
        for (const Event& event : events) {
            const auto at = At(event.at);
            if (event.kind == Event::kSent || event.kind == Event::kPainted)
                pacing.Sent(event.frame, at, event.kind == Event::kSent);
            else
                pacing.Reported(event.frame, at,
                                event.kind == Event::kShown       ? Report::kShown
                                : event.kind == Event::kDrawn     ? Report::kDrawn
                                : event.kind == Event::kDiscarded ? Report::kDiscarded
                                                                  : Report::kTaken,
                                Ms(event.frameLength));
        }
        const double got =
            std::chrono::duration<double, std::milli>(pacing.ChangeDue(Ms(length)) - At(0)).count();
        QVERIFY2(std::abs(got - due) < 0.01, qPrintable(QStringLiteral("due at %1").arg(got)));
    }

    // The frame length where nobody states it, from when frames were on the screen.
    void frameLengthLearnt_data()
    {
        QTest::addColumn<std::vector<double>>("gaps");
        // How far apart the frames were sent; zero: as they were shown.
        QTest::addColumn<double>("sentApart");
        QTest::addColumn<double>("frame");
        QTest::newRow("one and two frames of 60 Hz")
            << std::vector<double>{16.7, 33.3, 16.6, 33.4, 16.7} << 20.0 << 50.0 / 3;
        QTest::newRow("six and seven frames")
            << std::vector<double>{100.1, 116.6, 100.0, 99.9, 116.7} << 104.0 << 50.0 / 3;
        QTest::newRow("all alike: no frames")
            << std::vector<double>{100, 100, 100, 100} << 0.0 << 0.0;
        QTest::newRow("all of 20 ms: no frames")
            << std::vector<double>{20, 20, 20, 20} << 0.0 << 0.0;
        QTest::newRow("changes of 20 and 100 ms shown as sent: no frames")
            << std::vector<double>{20, 20, 20, 100, 100, 100} << 0.0 << 0.0;
        QTest::newRow("a late change on a screen without frames")
            << std::vector<double>{100, 101.5, 99, 109} << 100.0 << 0.0;
        QTest::newRow("one late change")
            << std::vector<double>{100, 108.3, 100, 100} << 100.0 << 0.0;
        QTest::newRow("long gaps say nothing")
            << std::vector<double>{500, 516.7, 500} << 500.0 << 0.0;
    }
    void frameLengthLearnt()
    {
        QFETCH(std::vector<double>, gaps);
        QFETCH(double, sentApart);
        QFETCH(double, frame);
        FrameLengthLearner learner;
        double at = 0;
        double sent = 0;
        learner.Shown(At(at), At(sent));
        for (const double gap : gaps) {
            at += gap;
            sent += sentApart > 0 ? sentApart : gap;
            learner.Shown(At(at), At(sent));
        }
        const double got = std::chrono::duration<double, std::milli>(learner.FrameLength()).count();
        QVERIFY2(std::abs(got - frame) < 0.05, qPrintable(QStringLiteral("learnt %1").arg(got)));
    }

    // Refresh paints what changed before the frame goes to the display, not afterwards.
    void refreshSendsWhatChanged()
    {
        auto& clock = PresentationClock::Instance();
        auto path = std::make_unique<RecordingPath>(clock, 0ms);
        RecordingPath& recording = *path;
        LabelWindow window;
        TForm& form = window.form;
        TLabel* label = window.label;
        label->SetCaption(QStringLiteral("42"));
        QVERIFY(window.ShowOn(std::move(path)));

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

    // A wait after a frame hears of it first, where frames are known to reach the screen within
    // the wait, and counts its length from the report, less what the quickest frames take to
    // get there: a frame reported a little later than the estimate is waited for too (a
    // compositor that replaces a frame not yet drawn would lose it). Where nothing is known, or
    // frames take longer than the wait, the next change goes by the estimate, before the last
    // frame is shown.
    void waitCountsFromTheReport_data()
    {
        // Each frame's delay in ms (from the last for the frames after), -1 for none.
        QTest::addColumn<std::vector<int>>("delays");
        // Whether the usual latency the wait leads by is the quickest (each wait then ends the
        // length less that after the report), or only the report is known to come first.
        QTest::addColumn<bool>("usualIsQuickest");
        QTest::newRow("reported 10 ms after the frame") << std::vector<int>{10} << true;
        QTest::newRow("never reported") << std::vector<int>{-1} << true;
        QTest::newRow("one frame reported later than the estimate")
            << std::vector<int>{5, 5, 5, 40, 5} << true;
        QTest::newRow("frames that take longer than the wait") << std::vector<int>{45} << true;
        // The usual latency, of the few frames that say what a frame takes, is beyond the
        // wait; the quickest is within it.
        QTest::newRow("the quickest frame within the wait: each report heard")
            << std::vector<int>{10, 10, 40} << false;
    }
    void waitCountsFromTheReport()
    {
        QFETCH(std::vector<int>, delays);
        QFETCH(bool, usualIsQuickest);
        const bool longer = *std::min_element(delays.begin(), delays.end()) > kWaited.count();
        const auto delayOf = ReportDelays(delays);
        ChangeAndWait(
            std::make_unique<RecordingPath>(PresentationClock::Instance(), delayOf),
            [&](int i, PresentationTime returned, const PresentationClock::LastFrame& last,
                const RecordingPath&) {
                const auto delay = delayOf(i);
                // Frames are timed from the start of their painting, which may differ a little.
                if (!delay) {
                    // A busy machine may make it later, but not by a report's timeout.
                    QVERIFY(returned >= last.committed + kWaited);
                    QVERIFY(returned < last.committed + kWaited + 50ms);
                } else if (longer) {
                    QVERIFY(returned < last.committed + *delay);
                } else if (!usualIsQuickest) {
                    QVERIFY2(last.reported, qPrintable(QStringLiteral("frame %1").arg(i)));
                    QVERIFY(returned >= last.committed + *delay - 1ms);
                } else {
                    QVERIFY2(last.reported, qPrintable(QStringLiteral("frame %1").arg(i)));
                    // From the report, less what the quickest frames took.
                    const auto seen = std::min<std::size_t>(i + 1, delays.size());
                    const auto quickest = std::chrono::milliseconds(
                        *std::min_element(delays.begin(), delays.begin() + seen));
                    QVERIFY(returned >= last.committed + *delay + kWaited - quickest - 1ms);
                }
            });
    }

    // On a path that holds frames, the next change is not begun before the compositor has drawn
    // the frame before it, even when that comes later than any estimate: begun earlier, it
    // would keep that frame off the screen. A path that never reports is waited for once.
    void heldFramesWaitForTheirReport_data()
    {
        QTest::addColumn<int>("delay");
        QTest::newRow("drawn later than the length") << 45;
        QTest::newRow("never drawn") << -1;
    }
    void heldFramesWaitForTheirReport()
    {
        QFETCH(int, delay);
        ChangeAndWait(
            std::make_unique<HoldingPath>(PresentationClock::Instance(), ReportDelay(delay)),
            [&](int i, PresentationTime returned, const PresentationClock::LastFrame& last,
                const RecordingPath&) {
                if (delay >= 0) {
                    QVERIFY2(last.reported, qPrintable(QStringLiteral("frame %1").arg(i)));
                    QVERIFY(returned >= last.committed + std::chrono::milliseconds(delay));
                } else if (i > 0) {
                    // Waited for once only.
                    QVERIFY(returned < last.committed + kWaited + 50ms);
                }
            });
    }

    // A task's first change, sent right after the event loop's frames of the click, waits where
    // the compositor beyond says nothing of its frames, until those frames have had time to
    // reach the screen; a change that a wait paced goes when due, whatever the event loop
    // painted during the wait, and a path that reports frames sends every change at once.
    void changeAfterTheEventLoopsFrame_data()
    {
        QTest::addColumn<bool>("unseen");
        QTest::addColumn<bool>("paced");
        QTest::addColumn<bool>("settles");
        QTest::newRow("compositor unseen: a task's first change waits") << true << false << true;
        QTest::newRow("compositor unseen: a paced change goes when due") << true << true << false;
        QTest::newRow("frames reported: at once") << false << false << false;
    }
    void changeAfterTheEventLoopsFrame()
    {
        QFETCH(bool, unseen);
        QFETCH(bool, paced);
        QFETCH(bool, settles);
        auto& clock = PresentationClock::Instance();
        auto path = unseen ? std::make_unique<UnseenCompositorPath>(clock, 0ms)
                           : std::make_unique<RecordingPath>(clock, 0ms);
        const RecordingPath& recording = *path;
        LabelWindow window;
        QVERIFY(window.ShowOn(std::move(path)));
        if (paced) {
            window.label->Hide();
            window.form.Refresh();
        }
        // A repaint the event loop delivers: during the wait, where one runs.
        window.form.update();
        if (paced)
            Sleep(static_cast<int>(kWaited.count()));
        else
            QCoreApplication::sendPostedEvents(&window.form, QEvent::UpdateRequest);
        QVERIFY(!recording.sent.empty() && !recording.sent.back().byRefresh);
        const PresentationTime painted = recording.sent.back().at;
        window.label->Show();
        window.form.Refresh();
        const nanoseconds after = recording.sent.back().at - painted;
        if (settles)
            QVERIFY(after >= 99ms);
        else
            QVERIFY(after < 50ms + (paced ? kWaited : 0ms));
        clock.UsePath(nullptr);
    }

    // Waits within a task that end before the report came stop the waiting for reports: the
    // path reports a frame only after the next one came. A task's first frame, which may come
    // late while the compositor wakes, does not count towards that.
    void aTasksFirstLateReportKeepsTheWaiting()
    {
        // Sent in order: two frames of 10 ms; the event loop's frame that begins a task; that
        // task's first change and the one after it, reported only after their waits; then a
        // change reported within its wait, late for the estimate.
        const std::vector<int> delays{10, 10, 10, 90, 90, 70};
        auto& clock = PresentationClock::Instance();
        LabelWindow window;
        QVERIFY(window.ShowOn(std::make_unique<RecordingPath>(clock, ReportDelays(delays))));
        constexpr int kLength = 60;
        for (int i = 0; i < 5; ++i) {
            if (i == 2) {
                window.form.update();
                QCoreApplication::sendPostedEvents(&window.form, QEvent::UpdateRequest);
            }
            window.label->setVisible(i % 2 == 0);
            window.form.Refresh();
            Sleep(kLength);
        }
        QVERIFY(clock.Last().reported);
        clock.UsePath(nullptr);
    }

private:
    static constexpr auto kWaited = 30ms;

    // Shows and hides a label six times on the path, each change followed by a wait of
    // kWaited; `check` looks at when each wait returned, against its frame.
    template <class Check>
    static void ChangeAndWait(std::unique_ptr<RecordingPath> path, Check check)
    {
        auto& clock = PresentationClock::Instance();
        const RecordingPath& recording = *path;
        LabelWindow window;
        QVERIFY(window.ShowOn(std::move(path)));
        for (int i = 0; i < 6; ++i) {
            window.label->setVisible(i % 2 == 0);
            window.form.Refresh();
            Sleep(static_cast<int>(kWaited.count()));
            check(i, PresentationClock::Clock::now(), clock.Last(), recording);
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
