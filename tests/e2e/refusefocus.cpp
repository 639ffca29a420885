// Preloaded into the program: every request of its own for the keyboard focus is dropped, as a
// desktop's focus-stealing prevention refuses a new window the focus. Without a window manager
// that is how Qt activates a window.
#include <xcb/xcb.h>

extern "C" {

xcb_void_cookie_t xcb_set_input_focus(xcb_connection_t *, uint8_t, xcb_window_t, xcb_timestamp_t)
{
    return xcb_void_cookie_t{0};
}

xcb_void_cookie_t xcb_set_input_focus_checked(xcb_connection_t *, uint8_t, xcb_window_t, xcb_timestamp_t)
{
    return xcb_void_cookie_t{0};
}

} // extern "C"
