// The clipboard's text as a paste fetches it from another program on a real X server: whole or
// in increments, as UTF-8 or Latin-1, cut short past the bound, and given up on when the owner
// never answers, with the event loop served all the while.
#include "child_process.h"
#include "desktop_peers.h"
#include "platform/forms/clipboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Another program owning the clipboard, on a connection and a thread of its own, answering
// with the text as it is told.
class ClipboardOwner {
public:
    enum class Way { kWhole, kIncrements, kLatin1Only };

    ClipboardOwner(const QByteArray& text, Way way) : text_(text), way_(way)
    {
        connection_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        utf8_ = Atom("UTF8_STRING");
        incremental_ = Atom("INCR");
        xcb_set_selection_owner(connection_, window_, Atom("CLIPBOARD"), XCB_CURRENT_TIME);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        thread_ = std::thread([this] { Serve(); });
    }

    ~ClipboardOwner()
    {
        stop_ = true;
        thread_.join();
        xcb_disconnect(connection_);
    }

    // Whether the requestor went away before the last increment.
    bool Abandoned() const { return sent_ < text_.size(); }

private:
    xcb_atom_t Atom(const char* name)
    {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply->atom;
    }

    void Serve()
    {
        while (!stop_) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const int type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            else if (type == XCB_PROPERTY_NOTIFY)
                Next(*reinterpret_cast<xcb_property_notify_event_t*>(event));
            std::free(event);
        }
    }

    void Answer(const xcb_selection_request_event_t& request)
    {
        xcb_selection_notify_event_t answer{};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request.time;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.property = request.property;
        const xcb_atom_t wanted = way_ == Way::kLatin1Only ? xcb_atom_t{XCB_ATOM_STRING} : utf8_;
        if (request.target != wanted) {
            answer.property = XCB_ATOM_NONE;
        } else if (way_ == Way::kIncrements) {
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK,
                                         &events);
            const auto size = static_cast<uint32_t>(text_.size());
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor,
                                request.property, incremental_, 32, 1, &size);
            requestor_ = request.requestor;
            property_ = request.property;
            target_ = request.target;
            sent_ = 0;
        } else {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor,
                                request.property, request.target, 8,
                                static_cast<uint32_t>(text_.size()), text_.constData());
            sent_ = text_.size();
        }
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&answer));
        xcb_flush(connection_);
    }

    // The requestor took the last part: the next one, and an empty one at the end.
    void Next(const xcb_property_notify_event_t& change)
    {
        if (change.window != requestor_ || change.atom != property_ ||
            change.state != XCB_PROPERTY_DELETE || finished_)
            return;
        constexpr qsizetype kPart = 64 * 1024;
        const qsizetype part = std::min(kPart, text_.size() - sent_);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor_, property_, target_, 8,
                            static_cast<uint32_t>(part), text_.constData() + sent_);
        finished_ = part == 0;
        sent_ += part;
        xcb_flush(connection_);
    }

    QByteArray text_;
    Way way_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t utf8_ = 0;
    xcb_atom_t incremental_ = 0;
    xcb_window_t requestor_ = 0;
    xcb_atom_t property_ = 0;
    xcb_atom_t target_ = 0;
    std::atomic<qsizetype> sent_{0};
    bool finished_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr qsizetype kLongest = 1'100'000;

} // namespace

class ClipboardTest : public QObject {
    Q_OBJECT

private slots:
    void fetchesTheOwnersText_data();
    void fetchesTheOwnersText();
    void stopsPastTheBound();
    void givesUpOnAnOwnerThatNeverAnswers();
};

void ClipboardTest::fetchesTheOwnersText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("way");

    const QString cyrillic(500'000, QChar(u'Ж'));
    QTest::newRow("whole") << "15" << int(ClipboardOwner::Way::kWhole);
    QTest::newRow("a megabyte in increments") << cyrillic << int(ClipboardOwner::Way::kIncrements);
    QTest::newRow("Latin-1 only") << "Zürich 15" << int(ClipboardOwner::Way::kLatin1Only);
}

void ClipboardTest::fetchesTheOwnersText()
{
    QFETCH(QString, text);
    QFETCH(int, way);
    const auto how = ClipboardOwner::Way(way);
    const ClipboardOwner owner(
        how == ClipboardOwner::Way::kLatin1Only ? text.toLatin1() : text.toUtf8(), how);
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::optional<QString>(text));
}

// Four megabytes in increments: the fetch stops once the text is certainly too long for a
// paste, and says so, without reading the rest.
void ClipboardTest::stopsPastTheBound()
{
    const ClipboardOwner owner(QByteArray(4 << 20, '7'), ClipboardOwner::Way::kIncrements);
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::nullopt);
    QVERIFY(owner.Abandoned());
}

// The loop goes on while the owner is asked, and the fetch gives up after its patience.
void ClipboardTest::givesUpOnAnOwnerThatNeverAnswers()
{
    const SilentClipboardOwner owner(qEnvironmentVariable("DISPLAY").toStdString());
    int ticks = 0;
    QTimer ticking;
    connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
    ticking.start(100);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::nullopt);
    QVERIFY2(waited.elapsed() >= kClipboardPatience.count(),
             qPrintable(QString::number(waited.elapsed())));
    // The loop ran throughout.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

int main(int argc, char** argv)
{
    const XvfbServer server;
    qputenv("DISPLAY", server.Display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    ClipboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipboard.moc"
