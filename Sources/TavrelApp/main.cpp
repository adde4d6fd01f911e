// The desktop program.
#include "TavrelMain.h"

int main(int argc, char** argv)
{
    return TavrelMain::main(argc, argv);
}
