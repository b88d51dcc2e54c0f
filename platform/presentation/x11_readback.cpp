// X11 under a compositing manager that says nothing of its frames: the screen read back.
#include "presentation_path.h"

#include "x11.h"

#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using namespace x11;

namespace {

// Where a compositing manager draws the screen and says nothing of its frames, the screen
// itself tells: once a frame is at the server, the part of the window that changed is read
// back from the screen until the screen shows it too. A window that is covered, or drawn with
// effects, never matches; its frames are not reported and the clock estimates them.
class ScreenReadback final : public PresentationPath {
public:
    ScreenReadback(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile)
        : PresentationPath(std::move(profile)), clock_(clock), connection_(connection),
          root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
    {
    }

    // Only the frames handlers commit are looked for on the screen. The event loop's own paints
    // (a cursor's blink, an exposure) are not reported at all: a report covers the frames
    // before it, and theirs would stand in for a committed frame still on its way.
    void BeginFrame(QWidget& window, std::uint64_t /*frame*/, bool committed) override
    {
        if (committed)
            before_ = Grab(WindowOf(window), 0, 0, -1, -1);
    }

    void EndFrame(QWidget& window, std::uint64_t frame, bool committed) override
    {
        if (!committed)
            return;
        const xcb_window_t id = WindowOf(window);
        const Picture now = Grab(id, 0, 0, -1, -1);
        const std::optional<Rect> changed = Changed(before_, now);
        if (!changed) {
            // Nothing on the screen changes: the frame is there as soon as it is anywhere.
            clock_.Shown(frame, PathTime::Now());
            return;
        }
        auto* origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id, root_, 0, 0), nullptr);
        if (!origin) {
            clock_.Shown(frame, PathTime::Now());
            return;
        }
        const bool earlierUnseen = pending_.has_value();
        pending_ = Pending{.frame = frame,
                           .onRoot = {origin->dst_x + changed->x, origin->dst_y + changed->y,
                                      changed->width, changed->height},
                           .expected = Cut(now, *changed),
                           .giveUp = PresentationClock::Clock::now() + kPatience};
        std::free(origin);
        // A change that undoes one the screen has not shown yet (the label shown again before
        // its hiding reached the screen) is what the screen still shows from before: it is
        // there only once the screen has shown something else in between.
        pending_->stale = earlierUnseen && OnRoot(*pending_) == pending_->expected;
    }

    void Poll() override
    {
        if (!pending_)
            return;
        const auto before = PresentationClock::Clock::now();
        const std::vector<std::uint32_t> screen = OnRoot(*pending_);
        const auto after = PresentationClock::Clock::now();
        const bool shows = !screen.empty() && screen == pending_->expected;
        if (shows && !pending_->stale) {
            const std::uint64_t frame = pending_->frame;
            pending_.reset();
            clock_.Shown(frame, PathTime::Of(before + (after - before) / 2));
            return;
        }
        // Once the screen shows something else, the picture it held from before is gone.
        pending_->stale = pending_->stale && shows;
        if (after > pending_->giveUp)
            pending_.reset();
    }

private:
    // How long a frame is looked for on the screen.
    static constexpr auto kPatience = 250ms;

    struct Rect {
        int x;
        int y;
        int width;
        int height;
    };
    // Pixels as the server gives them, 32 bits each with the top byte ignored.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
    };
    struct Pending {
        std::uint64_t frame;
        Rect onRoot;
        std::vector<std::uint32_t> expected;
        PresentationTime giveUp;
        // The screen showed the expected picture before the frame could have reached it.
        bool stale = false;
    };

    // What the screen shows where the pending frame changes it.
    std::vector<std::uint32_t> OnRoot(const Pending& pending)
    {
        return Grab(root_, pending.onRoot.x, pending.onRoot.y, pending.onRoot.width,
                    pending.onRoot.height)
            .pixels;
    }

    // A rectangle of a drawable; a negative size is the whole drawable.
    Picture Grab(xcb_drawable_t drawable, int x, int y, int width, int height)
    {
        Picture picture;
        if (width < 0) {
            auto* geometry = xcb_get_geometry_reply(
                connection_, xcb_get_geometry(connection_, drawable), nullptr);
            if (!geometry)
                return picture;
            width = geometry->width;
            height = geometry->height;
            std::free(geometry);
        }
        auto* image = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        drawable, static_cast<std::int16_t>(x),
                                                        static_cast<std::int16_t>(y),
                                                        static_cast<std::uint16_t>(width),
                                                        static_cast<std::uint16_t>(height), ~0u),
                                          nullptr);
        if (!image)
            return picture;
        const int length = xcb_get_image_data_length(image);
        if (image->depth >= 24 && length == width * height * 4) {
            const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
            const auto count = static_cast<std::ptrdiff_t>(width) * height;
            picture = {width, height, std::vector<std::uint32_t>(data, data + count)};
            for (auto& pixel : picture.pixels)
                pixel &= 0xffffff;
        }
        std::free(image);
        return picture;
    }

    // The smallest rectangle that holds every pixel that differs; the whole picture when the
    // sizes differ, nothing when no pixel does.
    static std::optional<Rect> Changed(const Picture& before, const Picture& now)
    {
        if (now.pixels.empty())
            return std::nullopt;
        if (before.width != now.width || before.height != now.height)
            return Rect{0, 0, now.width, now.height};
        int left = now.width;
        int right = -1;
        int top = now.height;
        int bottom = -1;
        for (int y = 0; y < now.height; ++y)
            for (int x = 0; x < now.width; ++x) {
                const auto at = static_cast<size_t>(y) * static_cast<size_t>(now.width) +
                                static_cast<size_t>(x);
                if (before.pixels[at] != now.pixels[at]) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        if (right < 0)
            return std::nullopt;
        return Rect{left, top, right - left + 1, bottom - top + 1};
    }

    static std::vector<std::uint32_t> Cut(const Picture& picture, const Rect& rect)
    {
        std::vector<std::uint32_t> part;
        part.reserve(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height));
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            const auto* row =
                picture.pixels.data() + static_cast<std::ptrdiff_t>(y) * picture.width;
            part.insert(part.end(), row + rect.x, row + rect.x + rect.width);
        }
        return part;
    }

    PresentationClock& clock_;
    xcb_connection_t* connection_;
    xcb_window_t root_;
    Picture before_;
    std::optional<Pending> pending_;
};

} // namespace

std::unique_ptr<PresentationPath> MakeX11Readback(PresentationClock& clock,
                                                  xcb_connection_t* connection, PathProfile profile)
{
    return std::make_unique<ScreenReadback>(clock, connection, std::move(profile));
}
