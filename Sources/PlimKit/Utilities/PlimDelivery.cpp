#include "PlimDelivery.h"

#include <QThread>

namespace {

constexpr char anchorName[] = "plimDeliveryAnchor";

} // namespace

namespace PlimDelivery {

Anchor::Anchor(QObject* context) : QObject(context)
{
    setObjectName(QString::fromLatin1(anchorName));
}

Anchor* Anchor::of(QObject* context)
{
    Q_ASSERT(context);
    Q_ASSERT(context->thread() == QThread::currentThread());
    for (QObject* child : context->children())
        if (child->objectName() == QLatin1String(anchorName))
            if (auto* anchor = dynamic_cast<Anchor*>(child))
                return anchor;
    return new Anchor(context);
}

void sever(QObject* context)
{
    Anchor::of(context)->sever(); // the anchor stays: work started later is not delivered either
}

} // namespace PlimDelivery
