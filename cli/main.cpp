#include "catalogue.h"
#include "ostrel.h"

int main(int argc, char** argv)
{
    return runOstrel(argc, argv, registerCommands);
}
