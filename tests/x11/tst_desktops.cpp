// The trainer under desktops' compositors, each on an Xvfb server of its own, read back from the
// composited screen: mutter compositing an X11 window, and weston, mutter as a Wayland compositor
// and sway each drawing an Xwayland window and a native Wayland one into its output. Every showing
// of a task must reach that screen, set up by real input there, and the first must not be cut
// short. Bounds are loose on purpose: how close the showings come to D is measured by the
// benchmark.
#include "region_watcher.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include <QTest>

#include <xcb/sync.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kShows = 5;
constexpr int kDuration = 100;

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

} // namespace

Q_DECLARE_METATYPE(DisplayPath)

class DesktopsTest : public QObject {
    Q_OBJECT

private slots:
    void everyShowingReachesTheScreen_data()
    {
        QTest::addColumn<DisplayPath>("path");
        for (const auto path :
             {DisplayPath::kMutter, DisplayPath::kWestonXwayland, DisplayPath::kWestonWayland,
              DisplayPath::kMutterXwayland, DisplayPath::kMutterWayland, DisplayPath::kSwayXwayland,
              DisplayPath::kSwayWayland})
            QTest::newRow(InfoOf(path).name) << path;
    }

    void everyShowingReachesTheScreen()
    {
        QFETCH(DisplayPath, path);
        if (const std::string missing = MissingProgram(path); !missing.empty())
            QSKIP(qPrintable(QString::fromStdString(missing + " is not installed")));
        TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, path);
        trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
        trainer.TypeIntoSpinEdit("SpinEdit3", kDuration);
        const auto changes = trainer.RunTask(kShows, kDuration, std::chrono::microseconds(500));

        QCOMPARE(CountEntries(changes, kDrawn), kShows);
        const auto shown = Periods(changes, kDrawn);
        QCOMPARE(shown.size(), size_t{kShows});
        // The compositor shows a window's first change of a task late; that must not come off
        // the first showing's time.
        const double first = Milliseconds(shown.front());
        QVERIFY2(first >= 0.6 * kDuration,
                 qPrintable(QStringLiteral("the first showing was up %1 ms").arg(first)));
        for (const auto period : shown) {
            const double ms = Milliseconds(period);
            QVERIFY2(ms >= kDuration / 2.0 && ms <= kDuration + 100.0,
                     qPrintable(QStringLiteral("a showing of %1 ms").arg(ms)));
        }
    }

    // Under a compositing manager that reports drawn frames, the window tells it where each of
    // its frames begins and ends (an extended frame counter beside Qt's own, odd while a frame
    // is drawn), so that the compositor reports them: every showing and pause of a task is a
    // finished frame, and none is left half drawn.
    void framesAreCountedForTheCompositor()
    {
        if (const std::string missing = MissingProgram(DisplayPath::kMutter); !missing.empty())
            QSKIP(qPrintable(QString::fromStdString(missing + " is not installed")));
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
