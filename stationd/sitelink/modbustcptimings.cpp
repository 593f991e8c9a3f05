#include "modbustcptimings.h"

ModbusTcpTimings& ModbusTcpTimings::current()
{
    static ModbusTcpTimings timings;
    return timings;
}
