#include "modbuslimitcontrol.h"

#include "embeddedstation.h"
#include "externalcontrolmodbustcpregister.h"
#include "externallimit.h"

#include <QCoreApplication>

ExternalControlModbusTCPRegister*
ModbusLimitControl::attach(ExternalLimit* limit, QObject* owner,
                           const std::function<void(ModbusTCPRegister*)>& registerBlock)
{
    auto* block = new ExternalControlModbusTCPRegister(owner);
    block->setLimit(limit);
    QObject::connect(
        block, &ExternalControlModbusTCPRegister::gotNewCurrentLimit, block,
        [limit](Phase phase, uint16_t amps) { limit->setLeasedPhaseLimit(int(phase), amps); });
    QObject::connect(block, &ExternalControlModbusTCPRegister::leaseLapsed, block,
                     [limit] { limit->endLease(); });
    // The block carries kilowatts; the limit keeps watts.
    QObject::connect(block, &ExternalControlModbusTCPRegister::gotNewPowerLimitTotal, block,
                     [limit](uint16_t kilowatts) { limit->setPowerLimit(kilowatts * 1000.0); });
    registerBlock(block);
    return block;
}

void ModbusLimitControl::attachToStation(ExternalLimit* limit)
{
    attach(limit, QCoreApplication::instance(), [](ModbusTCPRegister* block) {
        if (EmbeddedStation* station = EmbeddedStation::instance())
            station->registerModbusTcpServerRegisters(block);
    });
}
