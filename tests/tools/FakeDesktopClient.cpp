// Stands in for the rest of a desktop on a test X server: panels (dock windows that reserve a
// band at the top), a full-screen window, a plain window that counts the clicks it gets, and
// monitors (RandR 1.5 monitor definitions). Reads one command a line on stdin and answers "ok"
// once the X server has taken it, or "error ..." on stdout.
//
//   panel NAME X Y W H          a dock at X,Y of W x H reserving the top down to Y+H over its width
//   dock NAME X Y W H           a dock that reserves nothing (a panel told to keep no room)
//   strip NAME X Y W H          another user's strip of this program: a dock reserving the top
//                               down to Y+H over its width, marked as a strip
//   resize NAME H               the panel's new height and reservation (a dock's new height)
//   window NAME X Y W H         a plain window that counts button presses
//   fullscreen NAME             a window that asks to be full-screen
//   close NAME                  the window goes away
//   clicks NAME                 answers "ok N": the presses the window received
//   monitor NAME X Y W H P      a monitor (P=1: the primary one), replacing one of that name;
//                               it lasts while this client is connected
//   delmonitor NAME             the monitor goes away
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

xcb_connection_t* c;
xcb_screen_t* screen;
std::map<std::string, xcb_window_t> windows;
std::map<xcb_window_t, int> presses;
std::set<std::string> monitors;
std::set<xcb_window_t> bare;  // docks without a reservation

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_NONE};
    std::free(r);
    return a;
}

void pump() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS)
            ++presses[reinterpret_cast<xcb_button_press_event_t*>(e)->event];
        std::free(e);
    }
}

// A round trip: everything sent before has been handled by the server.
void sync() {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    pump();
}

void setStrut(xcb_window_t w, int x, int y, int width, int height) {
    const uint32_t partial[12] = {0, 0,           uint32_t(y + height),    0, 0, 0, 0,
                                  0, uint32_t(x), uint32_t(x + width - 1), 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, partial);
}

xcb_window_t create(const std::string& name, int x, int y, int w, int h, uint32_t colour) {
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {colour, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(name.size()),
                        name.data());
    // Where it asked to be, not where the window manager would put a new window.
    const uint32_t hints[18] = {1u | 2u | 4u | 8u, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    windows[name] = win;
    return win;
}

void setAtoms(xcb_window_t w, const char* property, const char* value) {
    const xcb_atom_t a = atom(value);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(property), XCB_ATOM_ATOM, 32, 1, &a);
}

// A monitor definition alone notifies nobody; on a real desktop a monitor comes and goes with
// its output, whose change is notified. The stand-in notifies the same way, by marking the
// output primary and back.
void notifyOutputChange() {
    xcb_randr_get_screen_resources_current_reply_t* r = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr);
    if (r && xcb_randr_get_screen_resources_current_outputs_length(r) > 0) {
        xcb_randr_set_output_primary(c, screen->root, xcb_randr_get_screen_resources_current_outputs(r)[0]);
        xcb_randr_set_output_primary(c, screen->root, XCB_NONE);
    }
    std::free(r);
}

// A RandR request sent as bytes: with libxcb's own helpers for the monitor requests (1.15) the
// connection closes with "request length exceeded". Answers the error code, 0 for none.
int randrRequest(uint8_t minor, const void* body, std::size_t size) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) return -1;
    std::string request(8, '\0');
    request[0] = char(randr->major_opcode);
    request[1] = char(minor);
    request.append(static_cast<const char*>(body), size);
    const uint16_t words = uint16_t(request.size() / 4);
    std::memcpy(request.data() + 2, &words, 2);
    std::memcpy(request.data() + 4, &screen->root, 4);
    iovec parts[3];
    parts[2].iov_base = request.data();
    parts[2].iov_len = request.size();
    const xcb_protocol_request_t raw = {1, nullptr, 0, 1};
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED | XCB_REQUEST_RAW, parts + 2, &raw);
    xcb_generic_error_t* e = xcb_request_check(c, xcb_void_cookie_t{sequence});
    const int code = e ? e->error_code : xcb_connection_has_error(c) ? -1 : 0;
    std::free(e);
    return code;
}

int deleteMonitor(const std::string& name) {
    const xcb_atom_t a = atom(name.c_str());
    const int code = randrRequest(XCB_RANDR_DELETE_MONITOR, &a, 4);
    monitors.erase(name);
    notifyOutputChange();
    return code;
}

int monitor(const std::string& name, int x, int y, int w, int h, bool primary) {
    // The server refuses a second definition of a name: the old one goes first.
    if (monitors.count(name) && deleteMonitor(name) != 0) return -1;
    xcb_randr_monitor_info_t info{};
    info.name = atom(name.c_str());
    info.primary = primary;
    info.automatic = 0;
    info.nOutput = 0;
    info.x = int16_t(x), info.y = int16_t(y), info.width = uint16_t(w), info.height = uint16_t(h);
    info.width_in_millimeters = uint32_t(w / 4), info.height_in_millimeters = uint32_t(h / 4);
    const int code = randrRequest(XCB_RANDR_SET_MONITOR, &info, sizeof info);
    if (code == 0) monitors.insert(name);
    notifyOutputChange();
    return code;
}

}  // namespace

int main() {
    c = xcb_connect(nullptr, nullptr);
    if (const int error = xcb_connection_has_error(c)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "no X server at \"%s\" (connection error %d)\n", display ? display : "", error);
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, name;
        in >> cmd >> name;
        int x = 0, y = 0, w = 0, h = 0, p = 0;
        bool ok = true;
        std::string extra;
        if (cmd == "panel") {
            in >> x >> y >> w >> h;
            const xcb_window_t win = create(name, x, y, w, h, 0x3050a0);
            setAtoms(win, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
            setStrut(win, x, y, w, h);
            xcb_map_window(c, win);
        } else if (cmd == "dock" || cmd == "strip") {
            in >> x >> y >> w >> h;
            const xcb_window_t win = create(name, x, y, w, h, cmd == "dock" ? 0x30a050 : 0x505050);
            setAtoms(win, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
            if (cmd == "strip") {
                setStrut(win, x, y, w, h);
                const uint32_t mark = 1;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_VANTOREL_STRIP"), XCB_ATOM_CARDINAL, 32, 1,
                                    &mark);
            } else {
                bare.insert(win);
            }
            xcb_map_window(c, win);
        } else if (cmd == "resize" && windows.count(name)) {
            in >> h;
            const xcb_window_t win = windows[name];
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
            xcb_translate_coordinates_reply_t* o =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, screen->root, 0, 0), nullptr);
            ok = g && o;
            if (ok) {
                const uint32_t height = uint32_t(h);
                xcb_configure_window(c, win, XCB_CONFIG_WINDOW_HEIGHT, &height);
                if (!bare.count(win)) setStrut(win, o->dst_x, o->dst_y, g->width, h);
            }
            std::free(g);
            std::free(o);
        } else if (cmd == "window") {
            in >> x >> y >> w >> h;
            xcb_map_window(c, create(name, x, y, w, h, 0xa03030));
        } else if (cmd == "fullscreen") {
            const xcb_window_t win = create(name, 0, 0, 200, 150, 0x208020);
            setAtoms(win, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
            xcb_map_window(c, win);
        } else if (cmd == "close" && windows.count(name)) {
            xcb_destroy_window(c, windows[name]);
            windows.erase(name);
        } else if (cmd == "clicks" && windows.count(name)) {
            sync();
            extra = std::to_string(presses[windows[name]]);
            extra.insert(extra.begin(), ' ');
        } else if (cmd == "monitor") {
            in >> x >> y >> w >> h >> p;
            const int code = monitor(name, x, y, w, h, p != 0);
            ok = code == 0;
            if (!ok) extra = " (X error " + std::to_string(code) + ")";
        } else if (cmd == "delmonitor") {
            const int code = deleteMonitor(name);
            ok = code == 0;
            if (!ok) extra = " (X error " + std::to_string(code) + ")";
        } else {
            ok = false;
        }
        sync();
        if (ok)
            std::cout << "ok" << extra << std::endl;
        else
            std::cout << "error " << line << extra << std::endl;
    }
    xcb_disconnect(c);
    return 0;
}
