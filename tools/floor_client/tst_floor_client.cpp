// The floor client starts on a display path, shows every showing of a task where the bench
// watches, and ends when asked. How long the showings last is the bench's to measure.
#include "floor_session.h"

#include <QtTest>

class FloorClientTest : public QObject {
    Q_OBJECT

private slots:
    void showsAndEnds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "plain";
        // The native Wayland client, and the X11 one under a window manager that waits for its
        // frame counter.
        QTest::newRow("weston-wayland") << "weston-wayland";
        QTest::newRow("mutter") << "mutter";
    }

    void showsAndEnds()
    {
        QFETCH(QString, path);
        const auto displayPath = DisplayPathNamed(path.toStdString());
        QVERIFY(displayPath);
        if (const std::string missing = MissingProgram(*displayPath); !missing.empty())
            QSKIP(qPrintable(QString::fromStdString(missing) +
                             " is not installed or may not start here"));
        FloorSession floor(FLOOR_CLIENT_EXECUTABLE, *displayPath);
        QVERIFY(!floor.Description().empty());
        // Showings long enough that the probe sees each on a busy machine; two tasks, so that
        // the client goes idle between them.
        for (int task = 0; task < 2; ++task) {
            const auto changes = floor.RunTask(3, 100);
            QCOMPARE(CountEntries(changes, kDrawn), 3);
            QCOMPARE(changes.back().state, kBlank);
            QVERIFY2(floor.LastReport().rfind("done ", 0) == 0, floor.LastReport().c_str());
        }
        QCOMPARE(floor.Quit(), std::optional<int>(0));
    }
};

QTEST_GUILESS_MAIN(FloorClientTest)
#include "tst_floor_client.moc"
