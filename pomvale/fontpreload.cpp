// SPDX-License-Identifier: MIT
#include "fontpreload.h"

#ifdef POMVALE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

CFontPreload::CFontPreload()
{
#ifdef POMVALE_FONTCONFIG
    // fontconfig keeps the configuration that FcInit loads as its current
    // one, which is the one Qt's font database then uses; loading it is
    // safe on any thread.
    m_thread = std::thread([] { FcInit(); });
#endif
}

CFontPreload::~CFontPreload()
{
    wait();
}

void CFontPreload::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
