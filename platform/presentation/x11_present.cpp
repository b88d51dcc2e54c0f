// X11 where the server's own frames are the screen's: the Present extension's frame events.
#include "presentation_path.h"

#include "x11.h"

#include <QHash>
#include <QSet>
#include <QWidget>

#include <xcb/present.h>

using namespace std::chrono_literals;
using namespace x11;

namespace {

// The screen's refresh period, from the Present extension's frame events some frames apart.
class FrameRate {
public:
    // Frame events are timed only as well as the server wakes up for them: the period is taken
    // over as many frames as have been seen, so that one late event barely moves it.
    void Note(std::uint64_t ust, std::uint64_t msc)
    {
        if (firstMsc_ == 0 || msc <= lastMsc_ || ust <= lastUst_ || msc - lastMsc_ > kLongestGap) {
            firstUst_ = ust;
            firstMsc_ = msc;
        } else {
            const auto period =
                std::chrono::nanoseconds((ust - firstUst_) * 1000 / (msc - firstMsc_));
            if (period > 2ms && period < 100ms)
                period_ = period;
        }
        lastUst_ = ust;
        lastMsc_ = msc;
    }
    std::chrono::nanoseconds Period() const { return period_; }

private:
    // Frames apart beyond which the screen may have changed its mode.
    static constexpr std::uint64_t kLongestGap = 36000;
    std::uint64_t firstUst_ = 0;
    std::uint64_t firstMsc_ = 0;
    std::uint64_t lastUst_ = 0;
    std::uint64_t lastMsc_ = 0;
    std::chrono::nanoseconds period_{};
};

// The Present extension's completion event for a notification on the screen's frames, if the
// event is one.
const xcb_present_complete_notify_event_t* FrameEvent(void* message, std::uint8_t presentOpcode)
{
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
        return nullptr;
    auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (generic->extension != presentOpcode ||
        generic->event_type != XCB_PRESENT_EVENT_COMPLETE_NOTIFY)
        return nullptr;
    auto* complete = reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
    return complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC ? complete : nullptr;
}

// Asks to be told of the window's next frame on the screen.
void NotifyNextFrame(xcb_connection_t* connection, xcb_window_t window, std::uint32_t serial)
{
    xcb_present_notify_msc(connection, window, serial, 0, 1, 0);
    xcb_flush(connection);
}

// The Present extension's frame events: once the painting is at the server, the window asks to
// be told of the next frame of the screen it is on. Under Xwayland, the only path there, that is
// the server's own frame, which follows the compositor's refresh but not its drawing: the
// compositor may show a window's first change after a pause a few frames later, and nothing
// says so.
class PresentFrames final : public EventReadingPath {
public:
    PresentFrames(PresentationClock& clock, xcb_connection_t* connection,
                  std::uint8_t presentOpcode)
        : clock_(clock), connection_(connection), presentOpcode_(presentOpcode)
    {
    }

    bool Reports() const override { return true; }

    void Prepare(QWidget& window) override
    {
        const xcb_window_t id = WindowOf(window);
        if (selected_.contains(id))
            return;
        selected_.insert(id);
        xcb_present_select_input(connection_, xcb_generate_id(connection_), id,
                                 XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        xcb_flush(connection_);
    }

    void EndFrame(QWidget& window, std::uint64_t frame, bool committed) override
    {
        SyncIfCommitted(committed, connection_);
        const xcb_window_t id = WindowOf(window);
        if (!selected_.contains(id)) {
            clock_.Presented(frame, PathTime::Now());
            return;
        }
        NotifyNextFrame(connection_, id, static_cast<std::uint32_t>(frame));
        frames_[static_cast<std::uint32_t>(frame)] = frame;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* complete = FrameEvent(message, presentOpcode_);
        if (!complete)
            return false;
        rate_.Note(complete->ust, complete->msc);
        const auto found = frames_.find(complete->serial);
        if (found != frames_.end()) {
            const std::uint64_t frame = found.value();
            frames_.erase(found);
            clock_.Presented(frame, PathTime::MonotonicMicroseconds(complete->ust), Report::kShown,
                             rate_.Period());
        }
        return true;
    }

private:
    PresentationClock& clock_;
    xcb_connection_t* connection_;
    std::uint8_t presentOpcode_;
    QSet<xcb_window_t> selected_;
    QHash<std::uint32_t, std::uint64_t> frames_;
    FrameRate rate_;
};

} // namespace

std::unique_ptr<PresentationPath>
MakeX11Present(PresentationClock& clock, xcb_connection_t* connection, std::uint8_t presentOpcode)
{
    return std::make_unique<PresentFrames>(clock, connection, presentOpcode);
}
