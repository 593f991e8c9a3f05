#include "controllers.h"
#include "kestrand.h"

int main(int argc, char** argv)
{
    return runKestrand(argc, argv, makeApiControllers, makeWebBus);
}
