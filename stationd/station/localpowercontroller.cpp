/*
 * Keeps the inputs that derived schedulers work from. Both limits start at
 * Constants::NoLimitCurrent, and each setter just records its value: no current is redistributed
 * until scheduleNow runs.
 */
#include "localpowercontroller.h"

#include "constants.h"

LocalPowerController::LocalPowerController(KirnetType mode, int fuse, QList<Outlet*> outlets)
    : m_mode(mode)
    , m_fuse(fuse)
    , m_outlets(std::move(outlets))
    , m_currentMaxProfile(Constants::NoLimitCurrent)
    , m_tempLimit(Constants::NoLimitCurrent)
{}

LocalPowerController::~LocalPowerController() = default;

void LocalPowerController::setCurrentMaxProfile(int amps)
{
    m_currentMaxProfile = amps;
}

void LocalPowerController::setTempLimit(int amps)
{
    m_tempLimit = amps;
}
