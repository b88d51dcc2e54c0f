// The trainer under every desktop's display path, each on an Xvfb server of its own, read back
// from the screen as a user sees it: the bare server, window managers, compositing managers on
// the server, and weston, mutter as a Wayland compositor and sway each drawing an Xwayland window
// and a native Wayland one into their output. Each desktop must get the clock's profile meant for
// it; every showing of a task, set up by real input, must reach the screen within a frame and a
// few milliseconds of its length, where the clock's own account says it was and for as long, and
// the clock must know of no missed showing. How close the showings come is measured by the
// benchmark: these bounds tell a wrong path from a right one, on a busy machine too.
#include "region_watcher.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include <QTest>

#include <xcb/sync.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kShows = 5;
constexpr int kDuration = 100;
// A frame of the slowest compositor here (weston's frames are up to 21 ms) and a few ms.
constexpr double kFrameAndAFew = 26.0;
constexpr int kAttempts = 3;
const std::string kLate = "shown a frame late";

// The counters a window names in _NET_WM_SYNC_REQUEST_COUNTER.
std::vector<xcb_sync_counter_t> SyncCounters(xcb_connection_t* connection, xcb_window_t window)
{
    const char* name = "_NET_WM_SYNC_REQUEST_COUNTER";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    std::free(atom);
    std::vector<xcb_sync_counter_t> counters;
    if (reply) {
        const auto* values = static_cast<const xcb_sync_counter_t*>(xcb_get_property_value(reply));
        counters.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return counters;
}

std::int64_t CounterValue(xcb_connection_t* connection, xcb_sync_counter_t counter)
{
    auto* reply = xcb_sync_query_counter_reply(
        connection, xcb_sync_query_counter(connection, counter), nullptr);
    const std::int64_t value =
        reply ? (static_cast<std::int64_t>(reply->counter_value.hi) << 32) | reply->counter_value.lo
              : -1;
    std::free(reply);
    return value;
}

// The major number of the Debian release the tests run on, or 0.
int DebianRelease()
{
    std::ifstream version("/etc/debian_version");
    int major = 0;
    version >> major;
    return major;
}

// A task's showings on the screen against the length asked and the clock's own account of the
// task's frames (each showing followed by its pause); what is off, or nothing.
QString TimingFault(const std::vector<StateChange>& changes,
                    const std::vector<AccountedShowing>& task, const QString& profile)
{
    // Where a compositor the clock cannot see lies beyond the X server, its account knows when
    // the server had a frame, not how long the compositor showed it. The screen is the server's
    // that a nested compositor draws into: it shows a frame up to two of its frames after the
    // compositor (or the server beyond it) says.
    const bool unseen = profile.endsWith(QLatin1String("unseen=yes"));
    int showing = 0;
    for (size_t i = 0; i + 1 < changes.size(); ++i) {
        if (changes[i].state != kDrawn)
            continue;
        const double ms = Milliseconds(changes[i + 1].time - changes[i].time);
        const AccountedShowing& accounted = task[2 * static_cast<size_t>(showing)];
        const double onset = Milliseconds(changes[i].time - accounted.onScreen);
        const auto which =
            QStringLiteral("showing %1 (frame %2): ").arg(++showing).arg(accounted.frame);
        if (accounted.missed == kLate)
            return which + QStringLiteral("the clock says it was shown a frame late");
        // Short by more than a frame is a fault of the clock; long may be a late compositor.
        if (ms < kDuration - kFrameAndAFew || ms > kDuration + 2 * kFrameAndAFew)
            return which + QStringLiteral("up %1 ms").arg(ms);
        if (!unseen && std::abs(ms - accounted.expectedMs) > kFrameAndAFew)
            return which +
                   QStringLiteral("up %1 ms, the clock says %2").arg(ms).arg(accounted.expectedMs);
        if (onset < -kFrameAndAFew || onset > 2 * kFrameAndAFew)
            return which +
                   QStringLiteral("came %1 ms after the clock took it on the screen").arg(onset);
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(DisplayPath)

class DesktopsTest : public QObject {
    Q_OBJECT

private slots:
    void everyShowingReachesTheScreen_data()
    {
        QTest::addColumn<DisplayPath>("path");
        QTest::addColumn<QString>("profile");
        const char* serverRoundTrip =
            "server-round-trip latch=on-send shown=no holds=no grid=none unseen=no";
        const char* readback =
            "screen-readback latch=seen shown=yes holds=no grid=learnt unseen=no";
        // Xwayland 24 (Debian 13) steps a window's Present counter with its surface's frame
        // callbacks; Xwayland 22 (Debian 12) states no Present capabilities and steps as a timer.
        const char* xwayland =
            DebianRelease() >= 13
                ? "xwayland-callbacks latch=frame-callback shown=no holds=no grid=none unseen=yes"
                : "xwayland-round-trip latch=on-send shown=no holds=no grid=none unseen=yes";
        const char* wayland =
            "wayland-feedback latch=frame-callback shown=yes holds=no grid=learnt unseen=no";
        const std::pair<DisplayPath, const char*> rows[] = {
            {DisplayPath::kPlain, serverRoundTrip},
            {DisplayPath::kOpenbox, serverRoundTrip},
            {DisplayPath::kPicom, readback},
            {DisplayPath::kXfwm4, readback},
            {DisplayPath::kMutter,
             "frame-reports-held latch=drawn shown=yes holds=yes grid=stated unseen=no"},
            {DisplayPath::kWestonXwayland, xwayland},
            {DisplayPath::kWestonWayland, wayland},
            {DisplayPath::kMutterXwayland, xwayland},
            {DisplayPath::kMutterWayland, wayland},
            {DisplayPath::kSwayXwayland, xwayland},
            {DisplayPath::kSwayWayland, wayland},
            // KWin 6 on X11 reports no frames of its own.
            {DisplayPath::kKwin, readback},
            {DisplayPath::kKwinXwayland, xwayland},
        };
        for (const auto& [path, profile] : rows)
            QTest::newRow(InfoOf(path).name) << path << QString::fromLatin1(profile);
    }

    void everyShowingReachesTheScreen()
    {
        QFETCH(DisplayPath, path);
        QFETCH(QString, profile);
        if (const std::string missing = MissingProgram(path); !missing.empty())
            QSKIP(qPrintable(
                QString::fromStdString(missing + " is not installed or may not start here")));
        TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, path, true);
        trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
        trainer.TypeIntoSpinEdit("SpinEdit3", kDuration);
        // A showing off its bounds once may be the machine's doing (a compositor starved of the
        // processor draws late): it fails when it does not pass on another task either. What
        // the clock did wrong by its own account fails at once.
        QString timing;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            const auto changes = trainer.RunTask(kShows, kDuration, std::chrono::microseconds(500));
            const ClockAccount account = trainer.Account();
            QCOMPARE(QString::fromStdString(account.profile), profile);
            QCOMPARE(CountEntries(changes, kDrawn), kShows);
            QVERIFY2(
                account.showings.size() >= size_t{2} * kShows,
                qPrintable(QStringLiteral("%1 frames accounted").arg(account.showings.size())));
            const std::vector<AccountedShowing> task(
                account.showings.end() - std::ptrdiff_t{2} * kShows, account.showings.end());
            for (const auto& frame : task)
                QVERIFY2(frame.missed.empty() || frame.missed == kLate,
                         qPrintable(QStringLiteral("the clock missed frame %1: %2")
                                        .arg(frame.frame)
                                        .arg(QString::fromStdString(frame.missed))));
            timing = TimingFault(changes, task, profile);
            if (timing.isEmpty())
                return;
            qWarning("task %d: %s", attempt, qPrintable(timing));
        }
        QFAIL(qPrintable(timing));
    }

    // Under Xwayland, changes that come sooner than the compositor's frames (nested KWin, busy,
    // draws a frame every 33 ms) are each shown: none goes before Xwayland has committed the one
    // before, which a later change would otherwise replace.
    void changesSoonerThanTheCompositorsFramesAreAllShown()
    {
        if (const std::string missing = MissingProgram(DisplayPath::kKwinXwayland);
            !missing.empty())
            QSKIP(qPrintable(
                QString::fromStdString(missing + " is not installed or may not start here")));
        constexpr int kShort = 20;
        TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, DisplayPath::kKwinXwayland, true);
        trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
        trainer.TypeIntoSpinEdit("SpinEdit3", kShort);
        // A showing lost once may be the machine's doing: it fails when another task loses one
        // too.
        int shown = 0;
        for (int attempt = 1; attempt <= kAttempts && shown != kShows; ++attempt)
            shown = CountEntries(trainer.RunTask(kShows, kShort, std::chrono::microseconds(500)),
                                 kDrawn);
        QCOMPARE(shown, kShows);
    }

    // Under a compositing manager that reports drawn frames, the window tells it where each of
    // its frames begins and ends (an extended frame counter beside Qt's own, odd while a frame
    // is drawn), so that the compositor reports them: every showing and pause of a task is a
    // finished frame, and none is left half drawn.
    void framesAreCountedForTheCompositor()
    {
        if (const std::string missing = MissingProgram(DisplayPath::kMutter); !missing.empty())
            QSKIP(qPrintable(
                QString::fromStdString(missing + " is not installed or may not start here")));
        TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, DisplayPath::kMutter);
        xcb_connection_t* connection = trainer.GetScreen().Connection();
        const auto counters = SyncCounters(connection, trainer.MainWindow());
        QCOMPARE(counters.size(), size_t{2});
        trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
        trainer.TypeIntoSpinEdit("SpinEdit3", 20);
        const std::int64_t before = CounterValue(connection, counters[1]);
        trainer.RunTask(kShows, 20, std::chrono::microseconds(500));
        const std::int64_t after = CounterValue(connection, counters[1]);
        QCOMPARE(after % 2, 0);
        QVERIFY2(
            after - before >= std::int64_t{2} * 2 * kShows,
            qPrintable(QStringLiteral("the counter went from %1 to %2").arg(before).arg(after)));
    }
};

QTEST_GUILESS_MAIN(DesktopsTest)
#include "tst_desktops.moc"
