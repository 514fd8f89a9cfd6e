// SPDX-License-Identifier: MIT
#include "pomvale.h"

int main(int argc, char **argv)
{
    return theApp.Run(argc, argv);
}
