/*
 * Creates links through one factory held in a function-local static, which therefore exists as
 * soon as anyone installs or uses it.
 */
#include "knduzconnection.h"

namespace {
KnDuzConnection::Factory& installedFactory()
{
    static KnDuzConnection::Factory factory;
    return factory;
}
} // namespace

KnDuzConnection* KnDuzConnection::create(QObject* parent)
{
    const Factory& factory = installedFactory();
    return factory ? factory(parent) : nullptr;
}

void KnDuzConnection::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}
