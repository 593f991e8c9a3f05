#include "shareddbustypes.h"

void registerSharedDBusTypes()
{
}
