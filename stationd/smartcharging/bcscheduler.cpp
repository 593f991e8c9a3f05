/*
 * Passes an assigned current on unchanged and suspends the outlet on request or destruction; with
 * a null outlet it does nothing.
 */
#include "bcscheduler.h"

#include "outlet.h"

BcScheduler::BcScheduler(Outlet* outlet, QObject* parent)
    : IScheduler(outlet, parent)
{}

BcScheduler::~BcScheduler()
{
    if (m_outlet)
        m_outlet->suspend();
}

void BcScheduler::setCurrentOut(Ampacity current)
{
    if (m_outlet)
        m_outlet->setAssignedCurrent(current);
}

void BcScheduler::suspend()
{
    if (m_outlet)
        m_outlet->suspend();
}
