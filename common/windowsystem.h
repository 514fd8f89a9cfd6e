// SPDX-License-Identifier: MIT
#pragma once

// Facts about the window system the application runs on that change how a
// window must behave.
class WindowSystem
{
public:
    // True on Wayland: the compositor places every window and decides which
    // one gets the keyboard; a client can neither move a window nor take
    // the keyboard for one by itself.
    static bool isWayland();
};
