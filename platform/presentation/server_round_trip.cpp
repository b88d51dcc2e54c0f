// The display server's own answer as the presentation: once the server has carried out the
// painting, it is on the screen. Also the path where no display server lies between.
#include "presentation_path.h"

#include "x11.h"

using namespace x11;

namespace {

class ServerRoundTrip final : public PresentationPath {
public:
    explicit ServerRoundTrip(PresentationClock& clock) : clock_(clock) {}
    bool Reports() const override { return false; }
    void EndFrame(QWidget& /*window*/, std::uint64_t frame, bool committed) override
    {
        if (connection_)
            SyncIfCommitted(committed, connection_);
        clock_.Presented(frame, PathTime::Now());
    }

private:
    PresentationClock& clock_;
    xcb_connection_t* connection_ = x11::Connection();
};

} // namespace

std::unique_ptr<PresentationPath> MakeServerRoundTrip(PresentationClock& clock)
{
    return std::make_unique<ServerRoundTrip>(clock);
}
