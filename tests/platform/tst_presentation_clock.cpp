// The presentation clock: which display path and profile it takes for what the display offers,
// the rules of a frame's life that release each change (a table of cases per profile), that
// Refresh sends what changed, and that a wait counts from the report, waits for the latch, and
// stops waiting where that does not help.
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/presentation/frame_model.h"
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

// Profiles as the paths state them.
PathProfile Held()
{
    PathProfile profile = RecordingPath::Reporting();
    profile.holdsFrames = true;
    profile.grid = Grid::kStated;
    return profile;
}

PathProfile Unseen()
{
    return {.name = "unseen", .compositorUnseen = true};
}

PathProfile Wayland()
{
    return ChoosePath({.waylandFeedback = true}).profile;
}

PathProfile FrameReportsHeld()
{
    return ChoosePath({.x11 = true, .frameReports = true, .composited = true}).profile;
}

// Drawn-frame reports of frames that are not held back.
PathProfile DrawnNotHeld()
{
    PathProfile profile = FrameReportsHeld();
    profile.holdsFrames = false;
    return profile;
}

PathProfile Readback()
{
    return ChoosePath({.x11 = true, .composited = true}).profile;
}

PathProfile RoundTrip()
{
    return ChoosePath({.x11 = true}).profile;
}

PathProfile XwaylandCallbacks()
{
    return ChoosePath(
               {.x11 = true, .composited = true, .xwayland = true, .presentCountsFrames = true})
        .profile;
}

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

// What happened on a display path, in order: a change's frame sent (one a wait released, or a
// task's first, which the click sent), the event loop's frame sent, a frame latched or reported,
// or the change after the last committed frame released (for the row's length).
struct Event {
    enum Kind { kSent, kClicked, kPainted, kLatched, kShown, kDiscarded, kRelease } kind;
    std::uint64_t frame;
    double at;
    // A report's stated refresh; a release's length asked, where not the case's.
    double frameLength = 0;
    // The display's frame counter with the presentation, where it is counted, and its vsync flag.
    std::int64_t sequence = -1;
    bool vsync = false;
};
using Events = std::vector<Event>;

// A frame sent by Refresh at `at` and reported on the screen `latency` later, frames `apart`
// (with the frame length stated, and flagged as on the vertical sync where `vsync`).
Events Steady(std::uint64_t first, int count, double at, double apart, double latency,
              double frameLength = 0, bool vsync = false)
{
    Events events;
    for (int i = 0; i < count; ++i) {
        const double sent = at + i * apart;
        events.push_back({Event::kSent, first + i, sent});
        events.push_back({Event::kShown, first + i, sent + latency, frameLength, -1, vsync});
    }
    return events;
}

// The same, each frame latched `latched` after it was sent, and reported shown `shown` after it
// was sent where `shown` is positive, the change after it released `apart` after it was sent.
Events Latching(std::uint64_t first, int count, double at, double apart, double latched,
                double shown)
{
    Events events;
    for (int i = 0; i < count; ++i) {
        const double sent = at + i * apart;
        events.push_back({Event::kSent, first + i, sent});
        events.push_back({Event::kLatched, first + i, sent + latched});
        if (shown > 0)
            events.push_back({Event::kShown, first + i, sent + shown});
        events.push_back({Event::kRelease, 0, sent + apart});
    }
    return events;
}

// Tasks of `changes` changes `apart` ms apart, one after another, each change shown `latency` ms
// after it was sent and a task's first `firstLatency` after, the next task clicked `pause` ms
// after the last wait of the one before; the first task clicked at `at`.
Events Tasks(int tasks, int changes, double at, double apart, double latency, double firstLatency,
             double pause)
{
    Events events;
    std::uint64_t frame = 1;
    for (int task = 0; task < tasks; ++task) {
        events.push_back({Event::kClicked, frame, at});
        double shown = at + firstLatency;
        events.push_back({Event::kShown, frame++, shown});
        for (int change = 1; change < changes; ++change) {
            const double sent = shown + apart - latency;
            events.push_back({Event::kRelease, 0, sent});
            events.push_back({Event::kSent, frame, sent});
            shown = sent + latency;
            events.push_back({Event::kShown, frame++, shown});
        }
        events.push_back({Event::kRelease, 0, shown + apart - latency});
        at = shown + apart - latency + pause;
    }
    return events;
}

// Feeds the model the events; the account of the last release, and of any revision after it.
struct Fed {
    Showing released;
    std::optional<Showing> revised;
};
Fed Feed(FrameModel& model, const Events& events, nanoseconds length)
{
    Fed fed;
    for (const Event& event : events) {
        const auto at = At(event.at);
        std::optional<Showing> revised;
        switch (event.kind) {
        case Event::kSent:
            model.Sent(event.frame, at, true, true);
            break;
        case Event::kClicked:
            model.Sent(event.frame, at, true, false);
            break;
        case Event::kPainted:
            model.Sent(event.frame, at, false, false);
            break;
        case Event::kLatched:
            model.Latched(event.frame, at);
            break;
        case Event::kShown:
            revised =
                model.Reported(event.frame, {.at = at,
                                             .refresh = Ms(event.frameLength),
                                             .sequence = static_cast<std::uint64_t>(event.sequence),
                                             .sequenced = event.sequence >= 0,
                                             .vsync = event.vsync});
            break;
        case Event::kDiscarded:
            revised = model.Discarded(event.frame);
            break;
        case Event::kRelease:
            fed.released =
                model.Release(event.frameLength > 0 ? Ms(event.frameLength) : length, at);
            fed.revised.reset();
            break;
        }
        if (revised)
            fed.revised = revised;
    }
    return fed;
}

double MsAfterZero(PresentationTime time)
{
    return std::chrono::duration<double, std::milli>(time - At(0)).count();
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
Q_DECLARE_METATYPE(PathKind)
Q_DECLARE_METATYPE(PathProfile)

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
        QTest::addColumn<PathKind>("path");
        QTest::addColumn<QString>("profile");
        const DisplayOffers x11{.x11 = true};
        auto with = [&](auto change) {
            DisplayOffers offers = x11;
            change(offers);
            return offers;
        };
        QTest::newRow("Wayland feedback") << DisplayOffers{.waylandFeedback = true}
                                          << PathKind::kWaylandFeedback << "wayland-feedback";
        QTest::newRow("no display server")
            << DisplayOffers{} << PathKind::kServerRoundTrip << "server-round-trip";
        QTest::newRow("bare X server") << x11 << PathKind::kServerRoundTrip << "server-round-trip";
        QTest::newRow("compositing manager reporting frames")
            << with([](DisplayOffers& o) { o.frameReports = o.composited = true; })
            << PathKind::kFrameReportsHeld << "frame-reports-held";
        QTest::newRow("frame reports under Xwayland: not asked for, the server's answer")
            << with([](DisplayOffers& o) { o.frameReports = o.composited = o.xwayland = true; })
            << PathKind::kXwaylandRoundTrip << "xwayland-round-trip";
        QTest::newRow("compositing manager reporting nothing: read back")
            << with([](DisplayOffers& o) { o.composited = true; }) << PathKind::kScreenReadback
            << "screen-readback";
        QTest::newRow("Xwayland whose Present counts frames: its frame callbacks latch")
            << with([](DisplayOffers& o) {
                   o.composited = o.xwayland = o.presentCountsFrames = true;
               })
            << PathKind::kXwaylandCallbacks << "xwayland-callbacks";
        QTest::newRow("rootless Xwayland: the server's answer, never the root")
            << with([](DisplayOffers& o) { o.composited = o.xwayland = true; })
            << PathKind::kXwaylandRoundTrip << "xwayland-round-trip";
    }
    void choosePath()
    {
        QFETCH(DisplayOffers, offers);
        QFETCH(PathKind, path);
        QFETCH(QString, profile);
        const PathChoice choice = ChoosePath(offers);
        QCOMPARE(choice.kind, path);
        QCOMPARE(QString::fromStdString(choice.profile.name), profile);
    }

    // Rules 1 to 3 of the model: each row's events on a path of that profile, then when the
    // change after the last committed frame is due for it to stay `length` (in ms after the
    // events' zero).
    void changeDue_data()
    {
        QTest::addColumn<PathProfile>("profile");
        QTest::addColumn<Events>("events");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("due");
        const PathProfile reporting = RecordingPath::Reporting();
        const double f60 = 50.0 / 3;
        // A task's first frame after an idle spell, then frames taking 5 ms to the screen.
        const Events warm = Steady(1, 1, 0, 0, 5) + Steady(2, 3, 100, 100, 5);

        // Rule 1: when the last frame is on the screen.
        QTest::newRow("reported: from the report, less the latency")
            << reporting << warm + Events{{Event::kSent, 5, 400}, {Event::kShown, 5, 410}} << 100.0
            << 505.0;
        QTest::newRow("never reported: from the send and the recent latency")
            << reporting << warm + Events{{Event::kSent, 5, 400}} << 100.0 << 500.0;
        // Reports that come 40 ms after the frame, later than the 30 ms wait.
        QTest::newRow("a late report of the frame before is not this frame's")
            << reporting
            << Steady(1, 1, 0, 0, 40) + Steady(2, 3, 100, 100, 40) +
                   Events{{Event::kSent, 5, 400}, {Event::kSent, 6, 430}, {Event::kShown, 5, 440}}
            << 50.0 << 480.0;
        QTest::newRow("an event-loop frame's report after the commit covers it")
            << reporting
            << warm + Events{{Event::kSent, 5, 400},
                             {Event::kPainted, 6, 402},
                             {Event::kShown, 6, 409}}
            << 100.0 << 504.0;
        QTest::newRow("a task's first frame: as the first frames took")
            << reporting
            << Steady(1, 1, 0, 0, 25) + Steady(2, 3, 100, 100, 5) + Steady(5, 1, 2000, 0, 25) +
                   Steady(6, 2, 2100, 100, 5) + Events{{Event::kSent, 8, 5000}}
            << 100.0 << 5120.0;
        // Frames that take 40 ms to the screen, and changes of 20 ms.
        const Events queued =
            Steady(1, 1, 0, 0, 40) +
            Events{{Event::kSent, 2, 100}, {Event::kSent, 3, 120}, {Event::kShown, 2, 140}};
        QTest::newRow("frames that take longer than D: sent before the last is shown")
            << reporting << queued << 20.0 << 160.0 + 20 - 40;
        QTest::newRow("no stated frames: the usual latency, not the quickest")
            << reporting
            << Steady(1, 1, 0, 0, 40) + Events{{Event::kSent, 2, 100},  {Event::kSent, 3, 120},
                                               {Event::kShown, 2, 135}, {Event::kSent, 4, 140},
                                               {Event::kShown, 3, 160}, {Event::kSent, 5, 160},
                                               {Event::kShown, 4, 185}}
            << 20.0 << 160.0 + 40 + 20 - 40;
        // Frame callbacks 5 ms after a frame is sent, presentations 15 ms after.
        const Events callbacks =
            Steady(1, 1, 0, 0, 40) + Events{{Event::kSent, 2, 100},    {Event::kLatched, 2, 105},
                                            {Event::kShown, 2, 115},   {Event::kSent, 3, 120},
                                            {Event::kLatched, 3, 125}, {Event::kSent, 4, 140}};
        QTest::newRow("not latched yet: from the send")
            << Wayland() << callbacks << 20.0 << 140.0 + 15 + 20 - 15;
        QTest::newRow("latched: from the latch and what latched frames took")
            << Wayland() << callbacks + Events{{Event::kLatched, 4, 147}} << 20.0
            << 147.0 + 10 + 20 - 15;
        QTest::newRow("latched 10 ms late: shown as much later")
            << Wayland() << callbacks + Events{{Event::kLatched, 4, 155}} << 20.0
            << 155.0 + 10 + 20 - 15;
        // A nested compositor reports a frame only after the next has come, with that one's time.
        QTest::newRow("a report long after the next frame's latch is no time on the screen")
            << Wayland()
            << Latching(1, 1, 0, 0, 2, 3) + Latching(2, 2, 2000, 100, 2, 5) +
                   Events{{Event::kSent, 4, 2200},    {Event::kLatched, 4, 2202},
                          {Event::kRelease, 0, 2300}, {Event::kSent, 5, 2300},
                          {Event::kLatched, 5, 2302}, {Event::kShown, 4, 2400},
                          {Event::kSent, 6, 2400},    {Event::kLatched, 6, 2402}}
            << 100.0 << 2402.0 + 3 + 100 - 5;
        QTest::newRow("a report after the event loop's next frame was latched: no time")
            << Wayland()
            << Latching(1, 1, 0, 0, 2, 5) + Latching(2, 4, 2000, 100, 2, 5) +
                   Events{{Event::kSent, 6, 2400},
                          {Event::kLatched, 6, 2402},
                          {Event::kPainted, 7, 2403},
                          {Event::kLatched, 7, 2405},
                          {Event::kShown, 6, 2430}}
            << 100.0 << 2402.0 + 3 + 100 - 5;
        // Frame callbacks and no presentations, each change after the first sent half a
        // millisecond after it was due and called back `waits` later in turn (a millisecond
        // each, unless stated): the changes follow the due times.
        const auto calledBackAfter = [](const std::vector<double>& waits) {
            Events events{{Event::kSent, 1, 0}, {Event::kLatched, 1, 1}};
            for (std::uint64_t frame = 2; frame < waits.size() + 2; ++frame) {
                const double due = 20.0 * static_cast<double>(frame - 1);
                events = events + Events{{Event::kRelease, 0, due + 0.5},
                                         {Event::kSent, frame, due + 0.5},
                                         {Event::kLatched, frame, due + 0.5 + waits[frame - 2]}};
            }
            return events;
        };
        QTest::newRow("frame callbacks only: from the due times")
            << Wayland() << calledBackAfter({1, 1, 1}) << 20.0 << 80.0;
        QTest::newRow("frame callbacks only, one half a frame late: from it")
            << Wayland() << calledBackAfter({1, 1, 1, 14.5}) << 20.0 << 95.0 - 1 + 20;
        // A compositor that calls back at once calls back later only when it took the frame
        // late; one whose callbacks wait for its frames may call back late by most of one.
        QTest::newRow("frame callbacks at once, one a quarter of a frame late: from it")
            << Wayland() << calledBackAfter({1, 1, 1, 7}) << 20.0 << 87.5 - 1 + 20;
        QTest::newRow("frame callbacks at the compositor's frames, one 6 ms late: from the due")
            << Wayland() << calledBackAfter({1, 8, 6, 7}) << 20.0 << 100.0;
        QTest::newRow("a task's first frames teach nothing of latched frames")
            << Wayland()
            << Latching(1, 1, 0, 0, 2, 60) + Latching(2, 1, 2000, 0, 2, 60) +
                   Events{{Event::kSent, 3, 2100}, {Event::kLatched, 3, 2102}}
            << 100.0 << 2100.0 + 100;
        QTest::newRow("an event-loop frame latched after the commit latches it")
            << Wayland()
            << Latching(1, 1, 0, 0, 2, 5) + Latching(2, 3, 2000, 100, 2, 5) +
                   Events{{Event::kSent, 5, 2300},
                          {Event::kPainted, 6, 2301},
                          {Event::kLatched, 6, 2310}}
            << 100.0 << 2310.0 + 3 + 100 - 5;
        QTest::newRow("a stale report moves no frame into the usual ones")
            << reporting
            << Steady(1, 1, 0, 0, 5) + Steady(2, 1, 100, 0, 5) +
                   Events{
                       {Event::kShown, 1, 5}, {Event::kSent, 3, 110}, {Event::kShown, 3, 105 + f60}}
            << 20.0 << 105 + f60 + 20 - 5;
        QTest::newRow("drawn only: from the drawing")
            << DrawnNotHeld() << Events{{Event::kSent, 1, 0},   {Event::kLatched, 1, 3},
                                        {Event::kSent, 2, 100}, {Event::kLatched, 2, 103},
                                        {Event::kSent, 3, 200}, {Event::kLatched, 3, 203},
                                        {Event::kSent, 4, 300}, {Event::kLatched, 4, 304}}
            << 100.0 << 401.0;
        QTest::newRow("drawn, shown later: the screen by the offset learnt")
            << FrameReportsHeld()
            << Events{{Event::kSent, 1, 0},   {Event::kLatched, 1, 1},   {Event::kShown, 1, 9},
                      {Event::kSent, 2, 100}, {Event::kLatched, 2, 101}, {Event::kShown, 2, 109},
                      {Event::kSent, 3, 200}, {Event::kLatched, 3, 201}, {Event::kShown, 3, 209},
                      {Event::kSent, 4, 300}, {Event::kLatched, 4, 301}}
            << 100.0 << 400.0;
        QTest::newRow("drawn only, whole frames stated: whole frames apart, by the latency")
            << DrawnNotHeld() << Events{{Event::kSent, 1, 0},
                                        {Event::kLatched, 1, 3},
                                        {Event::kShown, 1, 3, f60, -1, true},
                                        {Event::kSent, 2, 100},
                                        {Event::kLatched, 2, 103},
                                        {Event::kSent, 3, 200},
                                        {Event::kLatched, 3, 203},
                                        {Event::kSent, 4, 300},
                                        {Event::kLatched, 4, 304}}
            << 20.0 << 304.0 + f60 - 3;

        // What the next frame takes: the quickest where the compositor draws a change at once.
        const Events slower = Steady(1, 1, 0, 0, 2) + Steady(2, 1, 100, 100, 2, f60, true) +
                              Steady(3, 2, 200, 100, 14, f60, true) +
                              Events{{Event::kSent, 5, 400}};
        QTest::newRow("held frames: the quickest recent latency")
            << Held() << slower << 100.0 << 402.0 + 100 - 25.0 / 3;
        QTest::newRow("not held: the usual latency") << reporting << slower << 100.0 << 500.0;
        // One quick frame, then eight slower ones: a machine that became busy.
        QTest::newRow("held frames: a quick frame long ago is forgotten")
            << Held()
            << Steady(1, 1, 0, 0, 2) + Steady(2, 1, 100, 0, 2) + Steady(3, 8, 200, 100, 10) +
                   Events{{Event::kSent, 11, 1100}}
            << 100.0 << 1200.0;

        // Rule 2: the grid.
        QTest::newRow("stated frame length on vsync: whole frames")
            << reporting << warm + Steady(5, 1, 400, 0, 5, f60, true) << 20.0
            << 405.0 + f60 - 25.0 / 3;
        // Changes sent on a stated grid's edges land on them whether or not the screen keeps it.
        QTest::newRow("stated frame length, not on vsync: follows changes until it is shown")
            << reporting << warm + Steady(5, 1, 400, 0, 5, f60) << 20.0 << 405.0 + 20 - 5;
        // A task's first frame says nothing of what the screen does with changes.
        QTest::newRow("stated frame length, no frame within a task shown: whole frames")
            << reporting << Steady(1, 1, 0, 0, 5, f60) << 20.0 << 5.0 + f60 / 2;
        // The change after it, sent by that guess and shown a frame after it: it waited for the
        // compositor's frame, and what it took leads nothing.
        const double shown2 = 5 + f60;
        const Events guessed =
            Steady(1, 1, 0, 0, 5, f60) + Events{{Event::kRelease, 0, 5 + f60 / 2},
                                                {Event::kSent, 2, 5 + f60 / 2},
                                                {Event::kShown, 2, shown2, f60}};
        QTest::newRow("stated frame length, a frame within a task shown: follows changes")
            << reporting << guessed << 20.0 << shown2 + 20;
        // Then changes sent when due for 110 ms, as if the screen followed them, shown a frame
        // later than asked (or as asked); on the grid, 7 frames. Reports state `refresh`, or
        // 60 Hz frames.
        const auto changeAt = [](std::uint64_t frame, double sent, double shown, double refresh) {
            return Events{{Event::kRelease, 0, sent},
                          {Event::kSent, frame, sent},
                          {Event::kShown, frame, shown, refresh}};
        };
        const auto sentAt = [&](std::uint64_t frame, double sent, double shown) {
            return changeAt(frame, sent, shown, f60);
        };
        const double shown3 = shown2 + 110 + f60;
        const Events onceLate = guessed + sentAt(3, shown2 + 110, shown3);
        const double shown4 = shown3 + 110 + f60;
        QTest::newRow("stated frames, twice not shown as long as asked: whole frames")
            << reporting << onceLate + sentAt(4, shown3 + 110 - f60, shown4) << 110.0
            << shown4 + 7 * f60 - 2 * f60;
        // The grid those showings proved holds for showings as long as theirs, or shorter; a
        // longer one is sent as if the screen followed changes, and tested as they were.
        Events provenAt110 = onceLate + sentAt(4, shown3 + 110 - f60, shown4);
        for (Event& event : provenAt110)
            if (event.kind == Event::kRelease)
                event.frameLength = 110;
        QTest::newRow("stated frames shown at 110 ms, asked for 490: follows changes")
            << reporting << provenAt110 << 490.0 << shown4 + 490 - 2 * f60;
        QTest::newRow("stated frames shown at 110 ms, asked for 20: whole frames")
            << reporting << provenAt110 << 20.0 << shown4 + f60 - 2 * f60;
        QTest::newRow("stated frames, once not shown as long as asked: follows changes")
            << reporting << onceLate << 110.0 << shown3 + 110 - f60;
        QTest::newRow("stated frames, one shown as asked between two late: follows changes")
            << reporting
            << onceLate + sentAt(4, shown3 + 110 - f60, shown3 + 110) +
                   sentAt(5, shown3 + 220 - f60, shown3 + 220 + f60)
            << 110.0 << shown3 + 220 + f60 + 110 - f60;
        // At 20 ms: a change shown a frame later than asked, 2 frames after the last; then
        // changes sent sooner than a frame after the last was shown, which wait for the
        // compositor's next frame and show nothing of its frames: what they took is the most a
        // change takes.
        const double lateBy = 2 * f60 - 20;
        const double shownLate = shown2 + 2 * f60;
        const Events waited = guessed + sentAt(3, shown2 + 20, shownLate) +
                              sentAt(4, shownLate + 20 - lateBy, shownLate + f60) +
                              sentAt(5, shownLate + f60 + 20 - lateBy, shownLate + 2 * f60);
        QTest::newRow("stated frames, changes that waited for a frame: follows, by what they took")
            << reporting << waited << 20.0 << shownLate + 2 * f60 + 20 - (f60 - 20 + lateBy);
        // Sent 2 ms after the last was shown, they wait longer than the latency known.
        const Events waitedLonger = guessed + sentAt(3, shown2 + 20, shown2 + 25) +
                                    sentAt(4, shown2 + 27, shown2 + 25 + f60) +
                                    sentAt(5, shown2 + 27 + f60, shown2 + 25 + 2 * f60);
        QTest::newRow("stated frames, changes that waited longer than changes take: same lead")
            << reporting << waitedLonger << 20.0 << shown2 + 25 + 2 * f60 + 20 - 5;
        // At 20 ms: a change sent a frame after the last was shown, and one sent sooner, when
        // due, are each shown a frame later than asked, two frames after the last: the second
        // waited for the screen's frame too, as a screen that follows changes never makes one
        // wait, and what it took leads nothing.
        const double oneLate = shown2 + 2 * f60;
        const double twoLate = oneLate + 2 * f60;
        const Events missedTwice = guessed + sentAt(3, shown2 + 20, oneLate) +
                                   sentAt(4, oneLate + 20 - (2 * f60 - 20), twoLate);
        QTest::newRow("stated frames, a change sent when due shown a frame late: whole frames")
            << reporting << missedTwice << 20.0 << twoLate + f60 - (2 * f60 - 20);
        // What changes take depends on how long the compositor was idle before them: at 20 ms
        // a change took 15 ms, then the first at 100 ms, led by that, was drawn at once, in 5.
        // What leads a change is what changes that ended showings of its length took.
        const auto releasedAt = [&](std::uint64_t frame, double sent, double shown, double length) {
            return Events{{Event::kRelease, 0, sent, length},
                          {Event::kSent, frame, sent},
                          {Event::kShown, frame, shown, f60}};
        };
        const Events lengthChanged = Steady(1, 1, 0, 0, 5, f60) +
                                     releasedAt(2, 5 + f60 / 2, shown2, 20) +
                                     releasedAt(3, shown2 + 20, shown2 + 35, 20) +
                                     releasedAt(4, shown2 + 40, shown2 + 55, 20) +
                                     releasedAt(5, shown2 + 140, shown2 + 145, 100);
        QTest::newRow("stated frames, a new length asked: led by what changes of it take")
            << reporting << lengthChanged << 100.0 << shown2 + 145 + 100 - 5;
        // The change after it, led by 5 ms, shown in 2: the first change of the new length was
        // led by what another length's took, and its showing, 10 ms short, tells nothing of
        // frames; one showing short is no grid.
        const double shown6 = shown2 + 245 - 5 + 2;
        const Events shortAfterChange = lengthChanged + releasedAt(6, shown6 - 2, shown6, 100);
        QTest::newRow("stated frames, short after a new length asked: follows changes")
            << reporting << shortAfterChange << 100.0 << shown6 + 100 - 5;
        // A compositing manager read back from the screen, which shows changes as they come
        // but no two sooner than a frame apart: a change sent 20 ms after the last was shown
        // took 13.5 ms, and the changes after it, sent within a frame of the last shown, 10 ms.
        const Events readFollowed = Steady(1, 1, 0, 0, 20) + changeAt(2, 40, 53.5, 0) +
                                    changeAt(3, 60, 70, 0) + changeAt(4, 80, 90, 0) +
                                    changeAt(5, 100, 110, 0);
        QTest::newRow("follows changes: ones sent within a frame of the last lead when not held")
            << Readback() << readFollowed << 20.0 << 110.0 + 20 - 10;
        QTest::newRow("grid none: a stated frame length is no grid")
            << RoundTrip() << warm + Steady(5, 1, 400, 0, 5, f60) << 20.0 << 405.0 + 20 - 5;
        // A screen that states 60 Hz frames and shows changes 8 and 10 ms apart, between its
        // frames' edges, 1 ms after they were sent: one after a frame that took 3 ms, the others
        // sent soon after the last was shown.
        const Events offEdges = Steady(1, 1, 0, 0, 5, f60) + Steady(2, 1, 100, 0, 3, f60) +
                                Steady(3, 5, 110, 10, 1, f60);
        QTest::newRow("stated frames not kept: follows changes, less the quickest")
            << reporting << offEdges << 20.0 << 151.0 + 20 - 1;
        QTest::newRow("follows changes: the quickest of many changes")
            << reporting << offEdges + Steady(8, 7, 160, 10, 4, f60) << 20.0 << 224.0 + 20 - 1;
        QTest::newRow("stated frames not kept 490 ms apart")
            << reporting << Steady(1, 1, 0, 0, 5, f60) + Steady(2, 3, 500, 490, 1, f60) << 500.0
            << 1481.0 + 500 - 1;
        QTest::newRow("stated frames, shown sooner than a frame apart: follows changes")
            << reporting
            << Steady(1, 1, 0, 0, 5, f60) + Steady(2, 1, 100, 0, 10, f60) +
                   Events{{Event::kSent, 3, 111},
                          {Event::kShown, 3, 117, f60},
                          {Event::kSent, 4, 125},
                          {Event::kShown, 4, 127, f60}}
            << 20.0 << 127.0 + 20 - 2;
        QTest::newRow("stated frames, drawn slower and late: whole frames")
            << reporting << Steady(1, 1, 0, 0, 5, f60) + Steady(2, 6, 100, 20, 15, f60, true)
            << 20.0 << 215.0 + f60 - 15;
        // Presentations with the display's frame counter, 5 ms after they were sent, with no
        // refresh stated, 6 and 7 of its 60 Hz frames apart in turn.
        const auto counted60 = [&](std::int64_t count) {
            return 1000 + static_cast<double>(count) * f60;
        };
        const auto sequenced = [](const std::vector<std::int64_t>& counts,
                                  const std::vector<double>& times, bool vsync) {
            Events events = Steady(1, 1, 0, 0, 5);
            for (size_t i = 0; i < counts.size(); ++i) {
                const std::uint64_t frame = i + 2;
                events = events + Events{{Event::kSent, frame, times[i] - 5},
                                         {Event::kShown, frame, times[i], 0, counts[i], vsync}};
            }
            return events;
        };
        std::vector<std::int64_t> uneven;
        std::vector<double> onEdges;
        for (std::int64_t frame = 2; frame <= 7; ++frame) {
            uneven.push_back(6 * frame + (frame % 2));
            onEdges.push_back(counted60(uneven.back()));
        }
        // On the display's vsync, the frames are counted.
        QTest::newRow("frames counted on vsync: whole frames")
            << Wayland()
            << sequenced({uneven.begin(), uneven.begin() + 4},
                         {onEdges.begin(), onEdges.begin() + 4}, true)
            << 20.0 << counted60(31) + f60 - 25.0 / 3;
        // Without the vsync flag the counter may count the compositor's own drawings: it counts
        // frames once the presentations came different counts apart, each count one frame.
        const auto unflagged = [&](const std::vector<std::int64_t>& counts,
                                   const std::vector<double>& times) {
            return sequenced(counts, times, false);
        };
        const Events unevenCounts = unflagged(uneven, onEdges);
        QTest::newRow("a counter without vsync, counts uneven and a frame each: whole frames")
            << Wayland() << unevenCounts << 20.0 << onEdges.back() + f60 - 25.0 / 3;
        // A screen that shows a change each frame counts one apart each time: a counter once
        // believed stays so while the times keep to its length.
        std::vector<std::int64_t> thenEach = uneven;
        std::vector<double> thenEachAt = onEdges;
        for (std::int64_t count = uneven.back() + 1; count <= uneven.back() + 8; ++count) {
            thenEach.push_back(count);
            thenEachAt.push_back(counted60(count));
        }
        QTest::newRow("a counter without vsync, then changes a frame apart: whole frames")
            << Wayland() << unflagged(thenEach, thenEachAt) << 20.0
            << thenEachAt.back() + f60 - 25.0 / 3;
        std::vector<std::int64_t> thenDrawings = uneven;
        std::vector<double> thenDrawingsAt = onEdges;
        for (std::int64_t count = 1; count <= 8; ++count) {
            thenDrawings.push_back(uneven.back() + count);
            thenDrawingsAt.push_back(onEdges.back() + 20.0 * static_cast<double>(count));
        }
        QTest::newRow("a counter without vsync, then a count per change 20 ms apart: no frames")
            << Wayland() << unflagged(thenDrawings, thenDrawingsAt) << 20.0
            << thenDrawingsAt.back() + 20 - 5;
        QTest::newRow("a counter without vsync whose counts do not keep the times: no frames")
            << Wayland()
            << unflagged({11, 12, 14, 15, 17, 18}, {1000, 1020, 1040, 1060, 1080, 1100}) << 20.0
            << 1100.0 + 20 - 5;
        QTest::newRow("a counter without vsync, a count per change: no frames")
            << Wayland()
            << unflagged({11, 12, 13, 14, 15, 16}, {1000, 1020, 1040, 1060, 1080, 1100}) << 20.0
            << 1100.0 + 20 - 5;
        // Then frames latched 1 to 4 ms after they were sent, whose reports come after the next
        // frame's latch, a frame or two late (nested sway): the changes go whole frames after
        // the sends, as the callbacks' delays say nothing of the screen.
        QTest::newRow("counted frames, reports after the next latch: whole frames from the send")
            << Wayland() << unevenCounts + Events{{Event::kSent, 8, counted60(43) - 12},
                                                  {Event::kLatched, 8, counted60(43) - 11},
                                                  {Event::kSent, 9, counted60(44) - 12},
                                                  {Event::kLatched, 9, counted60(44) - 8},
                                                  {Event::kShown, 8, counted60(45), 0, 45, false},
                                                  {Event::kSent, 10, counted60(45) - 12},
                                                  {Event::kLatched, 10, counted60(45) - 9},
                                                  {Event::kShown, 9, counted60(46), 0, 46, false}}
            << 20.0 << counted60(45) - 12 + f60;
        // A screen of 60 Hz frames that shows changes one or two frames apart at its frames'
        // edges, sent 2 or 6 ms before, and states no frame length.
        Events quantised;
        double edge = 1000;
        for (std::uint64_t frame = 1; frame <= 12; ++frame) {
            const double ahead = frame % 2 == 0 ? 2 : 6;
            if (frame > 1)
                quantised.push_back({Event::kRelease, 0, edge - ahead});
            quantised = quantised + Steady(frame, 1, edge - ahead, 0, ahead);
            edge += frame % 2 == 0 ? 50.0 / 3 : 100.0 / 3;
        }
        const double lastShown = edge - 50.0 / 3;
        QTest::newRow("learnt frame length, not shown to hold: follows changes")
            << reporting << quantised << 20.0 << lastShown + 20 - 2;
        // Then two changes sent as if the screen followed them, each shown at the next edge.
        const double shown13 = lastShown + 2 * f60;
        const Events quantisedThenFollowed =
            quantised +
            Events{{Event::kRelease, 0, lastShown + 18}, {Event::kSent, 13, lastShown + 18},
                   {Event::kShown, 13, shown13},         {Event::kRelease, 0, shown13 + 18},
                   {Event::kSent, 14, shown13 + 18},     {Event::kShown, 14, shown13 + 2 * f60}};
        QTest::newRow("learnt frame length, changes not shown as asked: whole frames")
            << reporting << quantisedThenFollowed << 20.0 << shown13 + 2 * f60 + f60 / 2;
        QTest::newRow("grid stated only: no frame length learnt")
            << Held() << quantised << 20.0 << lastShown + 20 - 2;
        // Tasks clicked 80 ms apart on a screen that follows changes, whose first changes take
        // longer than the rest: the pause is the user's, and the gaps around it no frames.
        const Events clicked = Tasks(4, 4, 1000, 20, 3, 8, 80);
        QTest::newRow("tasks clicked soon after the last teach no frames")
            << Readback() << clicked << 20.0 << 1563.0 + 20 - 3;
        QTest::newRow("a task clicked soon after the last: as the first frames took")
            << Readback() << clicked + Events{{Event::kClicked, 17, 1660}} << 20.0
            << 1660.0 + 8 + 20 - 3;
        QTest::newRow("changes shown exactly as sent teach no frames")
            << reporting << warm + Steady(5, 1, 400, 0, 5) << 20.0 << 420.0;
        QTest::newRow("server's answer: event-loop frames teach no latency")
            << RoundTrip()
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
        QFETCH(PathProfile, profile);
        QFETCH(Events, events);
        QFETCH(double, length);
        QFETCH(double, due);
        FrameModel model(profile);
        Feed(model, events, Ms(length));
        const double got = MsAfterZero(model.ChangeDue(Ms(length)));
        QVERIFY2(std::abs(got - due) < 0.01, qPrintable(QStringLiteral("due at %1").arg(got)));
    }

    // Rules 3 and 4: whether the change is released at `at`, by the last frame's latch, its
    // deadline and the waits before that did not help.
    void release_data()
    {
        QTest::addColumn<PathProfile>("profile");
        QTest::addColumn<Events>("events");
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("released");
        // Frames latched 2 ms after they are sent and shown 5 ms after, changes 100 ms apart.
        const Events warm = Latching(1, 1, 0, 0, 2, 5) + Latching(2, 3, 2000, 100, 2, 5);
        const Events unlatched = warm + Events{{Event::kSent, 5, 2300}};
        QTest::newRow("latched on sending: when due")
            << RoundTrip() << Steady(1, 4, 0, 100, 1) + Events{{Event::kSent, 5, 400}} << 500.0
            << true;
        QTest::newRow("not due yet") << Wayland() << warm << 2299.0 << false;
        QTest::newRow("due, latched") << Wayland() << warm << 2300.0 << true;
        QTest::newRow("due, not latched: held") << Wayland() << unlatched << 2401.0 << false;
        QTest::newRow("latched after its due time: when due by the latch")
            << Wayland() << unlatched + Events{{Event::kLatched, 5, 2450}} << 2450.0 + 3 + 100 - 5
            << true;
        QTest::newRow("latched after its due time: not before")
            << Wayland() << unlatched + Events{{Event::kLatched, 5, 2450}} << 2500.0 << false;
        QTest::newRow("never latched: at the deadline")
            << Wayland() << unlatched << 2400.0 + 100 << true;
        QTest::newRow("discarded: when due")
            << Wayland() << unlatched + Events{{Event::kDiscarded, 5, 2350}} << 2400.0 << true;
        // Under Xwayland: the server answers at once (shown), the frame callback latches.
        const Events answered = Steady(1, 1, 0, 0, 0.5) + Steady(2, 3, 2000, 100, 0.5) +
                                Events{{Event::kSent, 5, 2300}, {Event::kShown, 5, 2300.5}};
        QTest::newRow("the server's answer, not yet called back: held")
            << XwaylandCallbacks() << answered << 2401.0 << false;
        QTest::newRow("the server's answer, called back: when due")
            << XwaylandCallbacks() << answered + Events{{Event::kLatched, 5, 2320}} << 2401.0
            << true;
        QTest::newRow("held frames: the drawing is awaited")
            << FrameReportsHeld() << unlatched << 2450.0 << false;
        // Two frames within a task whose waits reached their deadline unlatched.
        const Events missed = warm + Events{{Event::kSent, 5, 2300},
                                            {Event::kRelease, 0, 2500},
                                            {Event::kSent, 6, 2500},
                                            {Event::kRelease, 0, 2700},
                                            {Event::kSent, 7, 2700}};
        QTest::newRow("two waits in vain: latches no longer awaited")
            << Wayland() << missed << 2800.0 << true;
        QTest::newRow("one wait in vain: still awaited")
            << Wayland()
            << warm + Events{{Event::kSent, 5, 2300},
                             {Event::kRelease, 0, 2500},
                             {Event::kSent, 6, 2500}}
            << 2600.0 << false;
        QTest::newRow("a task's first frame in vain does not count")
            << Wayland()
            << warm + Events{{Event::kSent, 5, 5000},
                             {Event::kRelease, 0, 5200},
                             {Event::kSent, 6, 5200},
                             {Event::kRelease, 0, 5400},
                             {Event::kSent, 7, 5400}}
            << 5500.0 << false;
        QTest::newRow("a frame latched in time again: awaited again")
            << Wayland()
            << missed + Events{{Event::kLatched, 7, 2702},
                               {Event::kRelease, 0, 2800},
                               {Event::kSent, 8, 2800}}
            << 2900.0 << false;
    }
    void release()
    {
        QFETCH(PathProfile, profile);
        QFETCH(Events, events);
        QFETCH(double, at);
        QFETCH(bool, released);
        FrameModel model(profile);
        Feed(model, events, 100ms);
        QCOMPARE(model.Released(100ms, At(at)), released);
    }

    // The clock's account of a showing when its change is released, and as later reports
    // revise it: whether it knows the showing missed.
    void account_data()
    {
        QTest::addColumn<PathProfile>("profile");
        QTest::addColumn<Events>("events");
        // The account's time on the screen (ms after zero), expected length, and what missed.
        QTest::addColumn<double>("onScreen");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("missed");
        const Events warm = Latching(1, 1, 0, 0, 2, 5) + Latching(2, 3, 2000, 100, 2, 5);
        QTest::newRow("shown: from the report, on time")
            << Wayland() << warm << 2205.0 << 100.0 << "";
        QTest::newRow("released at the deadline, unlatched")
            << Wayland() << warm + Events{{Event::kSent, 5, 2300}, {Event::kRelease, 0, 2500}}
            << 2305.0 << 200.0 << "sent before the last frame was latched";
        QTest::newRow("reported shown 4 ms later than taken: short by as much")
            << Wayland()
            << warm + Events{{Event::kSent, 5, 2300},
                             {Event::kLatched, 5, 2302},
                             {Event::kRelease, 0, 2400},
                             {Event::kShown, 5, 2309}}
            << 2309.0 << 96.0 << "";
        QTest::newRow("reported shown a frame later than taken: missed")
            << Wayland()
            << warm + Events{{Event::kSent, 5, 2300},
                             {Event::kLatched, 5, 2302},
                             {Event::kRelease, 0, 2400},
                             {Event::kShown, 5, 2322}}
            << 2322.0 << 83.0 << "shown a frame late";
        QTest::newRow("a report after the next frame's latch revises nothing")
            << Wayland()
            << Latching(1, 1, 0, 0, 2, 3) + Latching(2, 2, 2000, 100, 2, 5) +
                   Events{{Event::kSent, 4, 2200},    {Event::kLatched, 4, 2202},
                          {Event::kRelease, 0, 2300}, {Event::kSent, 5, 2300},
                          {Event::kLatched, 5, 2302}, {Event::kShown, 4, 2400}}
            << 2205.0 << 100.0 << "";
        QTest::newRow("discarded") << Wayland()
                                   << warm + Events{{Event::kSent, 5, 2300},
                                                    {Event::kRelease, 0, 2500},
                                                    {Event::kDiscarded, 5, 2501}}
                                   << 0.0 << 0.0 << "discarded";
    }
    void account()
    {
        QFETCH(PathProfile, profile);
        QFETCH(Events, events);
        QFETCH(double, onScreen);
        QFETCH(double, expected);
        QFETCH(QString, missed);
        FrameModel model(profile);
        const Fed fed = Feed(model, events, 100ms);
        const Showing& showing = fed.revised ? *fed.revised : fed.released;
        if (showing.onScreen != PresentationTime{})
            QCOMPARE(qRound(MsAfterZero(showing.onScreen) * 100), qRound(onScreen * 100));
        QCOMPARE(qRound(std::chrono::duration<double, std::milli>(showing.expected).count() * 100),
                 qRound(expected * 100));
        QCOMPARE(QString::fromLatin1(showing.missed ? showing.missed : ""), missed);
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
        // Read back from the screen, a millisecond or two off the frames' edges, with a pause of
        // seven frames between two tasks: its error on the shortest gap, seven times over, is
        // more than a sixth of a frame.
        QTest::newRow("frames read back, seven in a gap")
            << std::vector<double>{32.9, 33.1, 17.9, 16.1,  16.1, 32.95,
                                   17.0, 16.8, 17.1, 116.1, 16.8, 33.2}
            << 20.0 << 366.05 / 22;
        // Then showings of 100 ms read back, 6 and 7 frames a millisecond or so off, which are
        // also 7 and 8 frames of 14.4 ms.
        QTest::newRow("a frame learnt, then gaps of many frames: the frame kept")
            << std::vector<double>{16.7,  33.3, 16.6, 33.4,  16.7,  116.0, 99.8,  116.0, 101.5,
                                   100.1, 99.9, 98.9, 116.9, 100.6, 99.5,  101.3, 116.6}
            << 104.0 << 1267.1 / 76;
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
        // Where the path latches a frame only when it reports it shown (the screen read back).
        QTest::addColumn<bool>("seen");
        QTest::newRow("reported 10 ms after the frame") << std::vector<int>{10} << true << false;
        QTest::newRow("never reported") << std::vector<int>{-1} << true << false;
        QTest::newRow("latched when seen: one frame seen later than the estimate")
            << std::vector<int>{5, 5, 5, 40, 5} << true << true;
        QTest::newRow("frames that take longer than the wait")
            << std::vector<int>{45} << true << false;
        // The usual latency, of the few frames that say what a frame takes, is beyond the
        // wait; the quickest is within it.
        QTest::newRow("latched when seen: each frame seen")
            << std::vector<int>{10, 10, 40} << false << true;
    }
    void waitCountsFromTheReport()
    {
        QFETCH(std::vector<int>, delays);
        QFETCH(bool, usualIsQuickest);
        QFETCH(bool, seen);
        const bool longer = *std::min_element(delays.begin(), delays.end()) > kWaited.count();
        const auto delayOf = ReportDelays(delays);
        ChangeAndWait(
            std::make_unique<RecordingPath>(PresentationClock::Instance(), delayOf,
                                            seen ? Readback() : RecordingPath::Reporting()),
            [&](int i, PresentationTime returned, const PresentationClock::LastFrame& last,
                const RecordingPath&) {
                const auto delay = delayOf(i);
                // Frames are timed from the start of their painting, which may differ a little.
                if (!delay) {
                    // A busy machine may make it later, but not by a report's timeout.
                    QVERIFY(returned >= last.committed + kWaited);
                    QVERIFY(returned < last.committed + kWaited + 50ms);
                } else if (longer) {
                    // Once a frame within the task has said what such frames take; before that
                    // the change leads by nothing.
                    if (i >= 2)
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
    // would keep that frame off the screen. A path that never reports is waited for until waits
    // in a row went in vain.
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
            std::make_unique<RecordingPath>(PresentationClock::Instance(), ReportDelay(delay),
                                            FrameReportsHeld()),
            [&](int i, PresentationTime returned, const PresentationClock::LastFrame& last,
                const RecordingPath&) {
                if (delay >= 0) {
                    QVERIFY2(last.reported, qPrintable(QStringLiteral("frame %1").arg(i)));
                    QVERIFY(returned >= last.committed + std::chrono::milliseconds(delay));
                } else if (i > FrameModel::kMissesToStop) {
                    // A task's first frame, then kMissesToStop frames waited for in vain; then
                    // no more.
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
        auto path = std::make_unique<RecordingPath>(clock, 0ms,
                                                    unseen ? Unseen() : RecordingPath::Reporting());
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
