// The Wayland compositor's presentation feedback (wp_presentation): for each frame committed to
// a window's surface, the compositor tells when it was presented and the output's refresh; and
// the surface's frame callback, when the compositor took the frame for one of its own.
#include "presentation_path.h"

#include "presentation_clock.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include "presentation-time-client-protocol.h"
#include <wayland-client.h>

#include <cstring>
#include <ctime>

namespace {

class WaylandPresentation final : public PresentationPath {
public:
    WaylandPresentation(PresentationClock& clock, wl_display* display, PathProfile profile)
        : PresentationPath(std::move(profile)), clock_(clock), display_(display),
          queue_(wl_display_create_queue(display))
    {
        // Our objects get a queue of their own, dispatched while the clock waits; Qt reads
        // the connection and dispatches its own queue as before.
        auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue_);
        registry_ = wl_display_get_registry(wrapped);
        wl_proxy_wrapper_destroy(wrapped);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        wl_display_roundtrip_queue(display_, queue_);
        if (presentation_)
            wl_display_roundtrip_queue(display_, queue_);
        // Between tasks the reports are read whenever the event loop wakes, so that each comes
        // when it was sent, not all at once at the next task.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            awake_ =
                QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { Poll(); });
    }
    ~WaylandPresentation() override
    {
        QObject::disconnect(awake_);
        if (presentation_)
            wp_presentation_destroy(presentation_);
        wl_registry_destroy(registry_);
        wl_event_queue_destroy(queue_);
    }

    // Usable where the compositor offers the protocol on a clock the program can read.
    bool Usable() const
    {
        timespec now{};
        return presentation_ && clock_gettime(static_cast<clockid_t>(clockId_), &now) == 0;
    }

    void BeginFrame(QWidget& window, std::uint64_t frame, bool /*committed*/) override
    {
        // Feedback is for the surface's next commit, which the painting makes.
        wl_surface* surface = SurfaceOf(window);
        if (!surface)
            return;
        struct wp_presentation_feedback* feedback =
            wp_presentation_feedback(presentation_, surface);
        auto* request = new Request{this, frame};
        wp_presentation_feedback_add_listener(feedback, &kFeedbackListener, request);
        // The surface is Qt's, on Qt's queue: the callback comes on ours through a wrapper.
        auto* wrapped = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue_);
        wl_callback* callback = wl_surface_frame(wrapped);
        wl_proxy_wrapper_destroy(wrapped);
        wl_callback_add_listener(callback, &kFrameListener, new Request{this, frame});
    }

    void EndFrame(QWidget& /*window*/, std::uint64_t /*frame*/, bool /*committed*/) override
    {
        wl_display_flush(display_);
    }

    void Poll() override { wl_display_dispatch_queue_pending(display_, queue_); }

private:
    struct Request {
        WaylandPresentation* path;
        std::uint64_t frame;
    };

    static wl_surface* SurfaceOf(QWidget& window)
    {
        QWindow* handle = window.windowHandle();
        auto* native = QGuiApplication::platformNativeInterface();
        return handle && native
                   ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", handle))
                   : nullptr;
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t /*version*/)
    {
        auto* self = static_cast<WaylandPresentation*>(data);
        if (std::strcmp(interface, wp_presentation_interface.name) != 0 || self->presentation_)
            return;
        self->presentation_ = static_cast<wp_presentation*>(
            wl_registry_bind(registry, name, &wp_presentation_interface, 1));
        wp_presentation_add_listener(self->presentation_, &kPresentationListener, self);
    }
    static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
    static void ClockId(void* data, wp_presentation*, std::uint32_t clockId)
    {
        static_cast<WaylandPresentation*>(data)->clockId_ = clockId;
    }

    static void SyncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}
    static void Presented(void* data, struct wp_presentation_feedback* feedback,
                          std::uint32_t secondsHigh, std::uint32_t secondsLow,
                          std::uint32_t nanoseconds, std::uint32_t refresh,
                          std::uint32_t sequenceHigh, std::uint32_t sequenceLow,
                          std::uint32_t flags)
    {
        auto* request = static_cast<Request*>(data);
        const auto seconds = (static_cast<std::int64_t>(secondsHigh) << 32) | secondsLow;
        // The compositor's clock (weston's is CLOCK_MONOTONIC_RAW), which the clock converts.
        const PathTime onScreen{static_cast<clockid_t>(request->path->clockId_),
                                std::chrono::seconds(seconds) +
                                    std::chrono::nanoseconds(nanoseconds)};
        // The output's frame counter, where it counts vertical syncs.
        const std::uint64_t sequence =
            (static_cast<std::uint64_t>(sequenceHigh) << 32) | sequenceLow;
        request->path->clock_.Shown(request->frame, onScreen, std::chrono::nanoseconds(refresh),
                                    sequence, (flags & WP_PRESENTATION_FEEDBACK_KIND_VSYNC) != 0);
        delete request;
        wp_presentation_feedback_destroy(feedback);
    }
    // The content was replaced before it was shown, or never shown at all.
    static void Discarded(void* data, struct wp_presentation_feedback* feedback)
    {
        auto* request = static_cast<Request*>(data);
        request->path->clock_.Discarded(request->frame);
        delete request;
        wp_presentation_feedback_destroy(feedback);
    }

    // The compositor latched the frame for one of its own: it replaces it no more.
    static void Taken(void* data, wl_callback* callback, std::uint32_t /*milliseconds*/)
    {
        auto* request = static_cast<Request*>(data);
        request->path->clock_.Latched(request->frame, PathTime::Now());
        delete request;
        wl_callback_destroy(callback);
    }

    static constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};
    static constexpr wl_callback_listener kFrameListener{Taken};
    static constexpr wp_presentation_listener kPresentationListener{ClockId};
    static constexpr wp_presentation_feedback_listener kFeedbackListener{SyncOutput, Presented,
                                                                         Discarded};

    PresentationClock& clock_;
    wl_display* display_;
    wl_event_queue* queue_;
    wl_registry* registry_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    std::uint32_t clockId_ = ~0u;
    QMetaObject::Connection awake_;
};

} // namespace

std::unique_ptr<PresentationPath> MakeWaylandPath(PresentationClock& clock, PathProfile profile)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    auto* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"))
               : nullptr;
    if (!display)
        return nullptr;
    auto path = std::make_unique<WaylandPresentation>(clock, display, std::move(profile));
    if (!path->Usable())
        return nullptr;
    return path;
}
