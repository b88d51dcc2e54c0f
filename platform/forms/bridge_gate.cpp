// Qt's AT-SPI bridge held back until the registry answers.
#include "bridge_gate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace {

// The bridge joins the accessibility bus in this slot of its connection object, called when the
// bus's address comes from the desktop's accessibility service on the session bus. An address
// given in the environment or on the X screen's root window is taken at once, while the bridge
// is made, and is not held. Should a Qt release name the slot otherwise, nothing is held and
// the bridge joins as it always did.
const char* const kJoinSlot = "connectA11yBus(QString)";
const QString kQuestionConnection = QStringLiteral("tsifmig-registry-question");
const QString kGateName = QStringLiteral("tsifmig-bridge-gate");

// The bridge waits for two answers of the registry as it joins: an answer to the program's own
// question within this lets the window answer its desktop within a moment meanwhile.
constexpr std::chrono::milliseconds kQuickAnswer{50};
// A registry that is slow at every answer is let in after this many slow answers: a screen
// reader is then worth the bridge's two waits.
constexpr int kSlowAnswersTolerated = 5;
// After an error other than the registry's silence (no accessibility bus, no registry yet), the
// question is asked again after a pause that doubles each time, up to the longest.
constexpr std::chrono::milliseconds kFirstRetryPause{1000};
constexpr std::chrono::milliseconds kLongestRetryPause{30000};

class BridgeGate : public QObject {
public:
    explicit BridgeGate(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // What is delivered to a slot of an object of the main thread that was called from
        // another thread or queued: among them the answer the bridge waits for to join.
        if (event->type() != QEvent::MetaCall || !receiver ||
            receiver->metaObject()->indexOfSlot(kJoinSlot) < 0)
            return false;
        bridge_ = receiver;
        if (!asking_) {
            asking_ = true;
            AskForAddress();
        }
        return true;
    }

private:
    void AskForAddress()
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        Await(QDBusConnection::sessionBus().asyncCall(call), [this](QDBusPendingCallWatcher& call) {
            const QDBusPendingReply<QString> address = call;
            if (address.isError() || address.value().isEmpty()) {
                RetryLater();
                return;
            }
            address_ = address.value();
            question_.reset();
            QDBusConnection::disconnectFromBus(kQuestionConnection);
            question_ = QDBusConnection::connectToBus(address_, kQuestionConnection);
            if (!question_->isConnected()) {
                RetryLater();
                return;
            }
            AskRegistry();
        });
    }

    // The first of the bridge's own questions, which changes nothing.
    void AskRegistry()
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("GetRegisteredEvents"));
        const auto asked = std::chrono::steady_clock::now();
        Await(question_->asyncCall(call), [this, asked](QDBusPendingCallWatcher& call) {
            if (call.isError()) {
                // Silent for the whole wait: asked again, and answered once it is back.
                if (call.error().type() == QDBusError::NoReply)
                    AskRegistry();
                else
                    RetryLater();
                return;
            }
            if (std::chrono::steady_clock::now() - asked <= kQuickAnswer ||
                ++slowAnswers_ >= kSlowAnswersTolerated)
                LetTheBridgeJoin();
            else
                AskRegistry();
        });
    }

    void RetryLater()
    {
        QTimer::singleShot(retryPause_, this, [this] { AskForAddress(); });
        retryPause_ = std::min(2 * retryPause_, kLongestRetryPause);
    }

    void LetTheBridgeJoin()
    {
        question_.reset();
        QDBusConnection::disconnectFromBus(kQuestionConnection);
        QCoreApplication::instance()->removeEventFilter(this);
        if (bridge_)
            QMetaObject::invokeMethod(bridge_, "connectA11yBus", Qt::DirectConnection,
                                      Q_ARG(QString, address_));
    }

    template <class Handler>
    void Await(const QDBusPendingCall& call, Handler handler)
    {
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    handler(*finished);
                });
    }

    QPointer<QObject> bridge_;
    bool asking_ = false;
    int slowAnswers_ = 0;
    std::chrono::milliseconds retryPause_ = kFirstRetryPause;
    QString address_;
    std::optional<QDBusConnection> question_;
};

} // namespace

void GateAccessibilityBridge()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->findChild<QObject*>(kGateName, Qt::FindDirectChildrenOnly))
        return;
    auto* gate = new BridgeGate(application);
    gate->setObjectName(kGateName);
    application->installEventFilter(gate);
}
