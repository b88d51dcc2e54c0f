// The application icon.
#include "icon.h"

#include "controls.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace {

// Each window's icon is read once, when the window is created, to be handed to the desktop
// at every size there is: keeping the pictures would hold them for the whole run.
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
        QPixmap pixmap = QPixmap::fromImage(ReadPng(nearest->second));
        if (pixmap.size() != size)
            pixmap = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return pixmap;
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
};

} // namespace

QIcon IconFromRenderings(std::map<int, QString> renderings)
{
    return QIcon(new RenderingsIconEngine(std::move(renderings)));
}
