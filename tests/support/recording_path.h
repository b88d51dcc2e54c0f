// A presentation path for tests on the offscreen platform: it keeps what each frame of a window
// carried to the display (the window's backing store as it was sent) and reports each frame on
// the screen after a delay of the test's choosing, the same for every frame or one for each, or
// never.
#pragma once

#include "platform/presentation/presentation_clock.h"
#include "platform/presentation/presentation_path.h"

#include <QBackingStore>
#include <QImage>
#include <QWidget>
#include <qpa/qplatformbackingstore.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class RecordingPath : public PresentationPath {
public:
    struct Sent {
        std::uint64_t frame;
        PresentationTime at;
        QImage picture;
        // Sent by Refresh, not by the event loop's own painting.
        bool byRefresh;
    };

    using Delay = std::optional<std::chrono::milliseconds>;
    // The delay of the frame sent `index`-th (from 0), or none: it is never reported.
    using Delays = std::function<Delay(std::size_t index)>;

    // A path that reports each frame shown, and so latched, and learns the screen's frames.
    static PathProfile Reporting()
    {
        return {.name = "recording", .reportsShown = true, .grid = Grid::kLearnt};
    }

    RecordingPath(PresentationClock& clock, Delay delay, PathProfile profile = Reporting())
        : RecordingPath(
              clock, [delay](std::size_t) { return delay; }, std::move(profile))
    {
    }
    RecordingPath(PresentationClock& clock, Delays delays, PathProfile profile = Reporting())
        : PresentationPath(std::move(profile)), clock_(clock), delays_(std::move(delays))
    {
    }
    void EndFrame(QWidget& window, std::uint64_t frame, bool committed) override
    {
        QBackingStore* store = window.backingStore();
        QImage picture = store && store->handle() ? store->handle()->toImage() : QImage();
        // A committed frame is timed as the clock times it, from the start of its painting (or
        // its release, where the path holds it back), so that a report `delay` later is what
        // the clock learns the frame took, whatever the painting took.
        const PresentationTime at =
            committed ? clock_.Last().committed : PresentationClock::Clock::now();
        sent.push_back({frame, at, picture, committed});
    }
    // Reports, in order, every frame whose delay has passed, on the screen when it passed.
    void Poll() override
    {
        for (; reported_ < sent.size(); ++reported_) {
            const Delay delay = delays_(reported_);
            if (!delay)
                return;
            const auto due = sent[reported_].at + *delay;
            if (PresentationClock::Clock::now() < due)
                return;
            reportedAt.push_back(PresentationClock::Clock::now());
            clock_.Shown(sent[reported_].frame, PathTime::Of(due));
        }
    }

    std::vector<Sent> sent;
    std::vector<PresentationTime> reportedAt;

private:
    PresentationClock& clock_;
    Delays delays_;
    size_t reported_ = 0;
};

// Whether anything is drawn in the rectangle of a picture: more than one colour in it.
inline bool Drawn(const QImage& picture, const QRect& rect)
{
    const QImage part = picture.copy(rect);
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            if (part.pixel(x, y) != part.pixel(0, 0))
                return true;
    return false;
}
