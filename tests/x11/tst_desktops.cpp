// The trainer under desktops' compositors, each on an Xvfb server of its own, read back from the
// composited screen: mutter compositing an X11 window, and weston drawing an Xwayland window and
// a native Wayland one into its output. Every showing of a task must reach that screen, set up
// by real input there, and the first must not be cut short. Bounds are loose on purpose: how
// close the showings come to D is measured by the benchmark.
#include "region_watcher.h"
#include "trainer_session.h"

#include <QTest>

#include <chrono>

namespace {

constexpr int kShows = 5;
constexpr int kDuration = 100;

double Milliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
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
             {DisplayPath::kMutter, DisplayPath::kWestonXwayland, DisplayPath::kWestonWayland})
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
};

QTEST_GUILESS_MAIN(DesktopsTest)
#include "tst_desktops.moc"
