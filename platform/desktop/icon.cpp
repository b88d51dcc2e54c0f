// The application icon.
#include "icon.h"

#include "picture.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

// Each window's icon is read when the window is created, to be handed to the desktop at every
// size there is: keeping the pictures would hold them for the whole run.
class RenderingsIconEngine : public QIconEngine {
public:
    explicit RenderingsIconEngine(std::map<int, QString> renderings)
        : renderings_(std::move(renderings))
    {
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const auto& rendering : renderings_)
            sizes.append(QSize(rendering.first, rendering.first));
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        if (renderings_.empty() || size.isEmpty())
            return {};
        const int side = std::max(size.width(), size.height());
        auto nearest = renderings_.lower_bound(side);
        if (nearest == renderings_.end())
            --nearest;
        QPixmap& decoded = cache_->pictures[nearest->first];
        if (decoded.isNull()) {
            decoded = QPixmap::fromImage(ReadPng(nearest->second));
            // Creating a window asks for the icon twice over; the pictures go once the event
            // loop runs again.
            if (!cache_->releaseQueued) {
                cache_->releaseQueued = true;
                QTimer::singleShot(0, [cache = std::weak_ptr(cache_)] {
                    if (const auto held = cache.lock())
                        *held = {};
                });
            }
        }
        if (decoded.size() != size)
            return decoded.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return decoded;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap picture = pixmap(rect.size() * ratio, mode, state);
        picture.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), picture);
    }

    QIconEngine* clone() const override { return new RenderingsIconEngine(renderings_); }

private:
    std::map<int, QString> renderings_;
    struct Cache {
        std::map<int, QPixmap> pictures;
        bool releaseQueued = false;
    };
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

// Gives the application its whole icon once a window of it has first been exposed, after that
// window's frame.
class IconAfterFirstFrame : public QObject {
public:
    explicit IconAfterFirstFrame(QIcon icon) : icon_(std::move(icon))
    {
        qGuiApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            qGuiApp->removeEventFilter(this);
            // Queued, so that it runs once the exposed window has been painted and sent.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QGuiApplication::setWindowIcon(icon_);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QIcon icon_;
};

} // namespace

QIcon IconFromRenderings(std::map<int, QString> renderings)
{
    return QIcon(new RenderingsIconEngine(std::move(renderings)));
}

void SetApplicationIcon(std::map<int, QString> renderings, int firstSize)
{
    if (const auto first = renderings.find(firstSize);
        first != renderings.end() && renderings.size() > 1) {
        QGuiApplication::setWindowIcon(IconFromRenderings({*first}));
        new IconAfterFirstFrame(IconFromRenderings(std::move(renderings)));
    } else {
        QGuiApplication::setWindowIcon(IconFromRenderings(std::move(renderings)));
    }
}
