#include "PlimDelivery.h"

#include <QThread>

namespace {

constexpr char anchorName[] = "plimDeliveryAnchor";

// A child of the context that severs the link when the context deletes its children.
class Anchor final : public QObject {
public:
    Anchor(QObject* context) : QObject(context), link(std::make_shared<PlimDelivery::Link>(context))
    {
        setObjectName(QString::fromLatin1(anchorName));
    }
    ~Anchor() override { link->sever(); }

    const std::shared_ptr<PlimDelivery::Link> link;
};

Anchor* anchorOf(QObject* context)
{
    for (QObject* child : context->children())
        if (child->objectName() == QLatin1String(anchorName))
            if (auto* anchor = dynamic_cast<Anchor*>(child))
                return anchor;
    return nullptr;
}

} // namespace

namespace PlimDelivery {

std::shared_ptr<Link> linkOf(QObject* context)
{
    Q_ASSERT(context);
    Q_ASSERT(context->thread() == QThread::currentThread());
    Anchor* anchor = anchorOf(context);
    if (!anchor)
        anchor = new Anchor(context);
    return anchor->link;
}

void sever(QObject* context)
{
    linkOf(context)->sever(); // the anchor stays: work started later is not delivered either
}

} // namespace PlimDelivery
