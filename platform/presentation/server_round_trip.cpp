// The display server's own answer as the presentation: once the server has carried out the
// painting, it is on the screen. Also the path where no display server lies between, and the one
// for X11 programs under an Xwayland whose Present extension states no capabilities and steps as
// a timer (Xwayland 22 as Debian 12 runs it), where nothing an X client receives tells when the
// compositor took or showed a frame.
#include "presentation_path.h"

#include "x11.h"

using namespace x11;

namespace {

class ServerRoundTrip final : public PresentationPath {
public:
    ServerRoundTrip(PresentationClock& clock, PathProfile profile)
        : PresentationPath(std::move(profile)), clock_(clock)
    {
    }
    void EndFrame(QWidget& /*window*/, std::uint64_t frame, bool committed) override
    {
        if (connection_)
            SyncIfCommitted(committed, connection_);
        clock_.Shown(frame, PathTime::Now());
    }

private:
    PresentationClock& clock_;
    xcb_connection_t* connection_ = x11::Connection();
};

} // namespace

std::unique_ptr<PresentationPath> MakeServerRoundTrip(PresentationClock& clock, PathProfile profile)
{
    return std::make_unique<ServerRoundTrip>(clock, std::move(profile));
}
