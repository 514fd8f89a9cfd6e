// SPDX-License-Identifier: MIT
#pragma once

#include <thread>

// Loads the system's font configuration on a thread of its own while the
// GUI thread opens the display.
//
// Opening an X11 or Wayland display takes the GUI thread 4 to 35 ms in
// which it needs no font. Loading fontconfig's configuration (its XML files
// and the font caches they name) takes 5 to 8 ms more, and the main dialog
// cannot be laid out before it, since its layout is measured in its font.
// Done beside the display's opening, that wait comes off the start-up.
//
// Lifecycle: construct before the QApplication; call wait() before the
// first font is used. The destructor waits as well, so the thread never
// outlives the object. Built without fontconfig, it starts no thread and
// wait() returns at once.
class CFontPreload
{
public:
    CFontPreload();
    ~CFontPreload();
    CFontPreload(const CFontPreload &) = delete;
    CFontPreload &operator=(const CFontPreload &) = delete;

    // Returns once the configuration is loaded (or its loading failed, in
    // which case Qt meets the same failure itself). Calling it again is fine.
    void wait();

private:
    std::thread m_thread;
};
