"""Drops folders onto an X window as a file manager does, over the XDND protocol (version 5).

    xdnd_drop.py WINDOW X Y PATH...

WINDOW is the X window id of the drop target's top-level window (as `xdotool search` prints
it), X and Y the drop point inside it, each PATH a local path offered as text/uri-list. Exits 0
once the target has taken the drop (XdndFinished, or its XdndStatus accepted it and the data
was fetched), 1 when it refused it or did not answer in time. Uses only libX11, through ctypes.
"""
import ctypes
import ctypes.util
import sys
import time
import urllib.parse

X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = Atom = Time = ctypes.c_ulong
ClientMessage, SelectionRequest, SelectionNotify = 33, 30, 31
PropModeReplace, NoEventMask = 0, 0


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ClientMessageData)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("xselectionrequest", XSelectionRequestEvent), ("xselection", XSelectionEvent),
                ("pad", ctypes.c_long * 24)]


X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = Window
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XCreateSimpleWindow.restype = Window
X.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
X.XInternAtom.restype = Atom
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, Time]
X.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
X.XPending.argtypes = [ctypes.c_void_p]
X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                              ctypes.c_char_p, ctypes.c_int]
X.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(Window)]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    target, x, y, paths = int(argv[1], 0), int(argv[2]), int(argv[3]), argv[4:]
    display = X.XOpenDisplay(None)
    if not display:
        print("xdnd_drop: no X display", file=sys.stderr)
        return 1
    atom = lambda name: X.XInternAtom(display, name.encode(), 0)
    root = X.XDefaultRootWindow(display)
    source = X.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    selection, uriList = atom("XdndSelection"), atom("text/uri-list")
    X.XSetSelectionOwner(display, selection, source, 0)
    # Each path as a file URI of its UTF-8 bytes, every line ending in CR LF.
    data = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    rx, ry, child = ctypes.c_int(), ctypes.c_int(), Window()
    X.XTranslateCoordinates(display, target, root, x, y, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))

    def send(kind, *longs):
        event = XEvent()
        event.xclient.type = ClientMessage
        event.xclient.window = target
        event.xclient.message_type = atom(kind)
        event.xclient.format = 32
        for i, value in enumerate(longs):
            event.xclient.data.l[i] = value
        X.XSendEvent(display, target, 0, NoEventMask, ctypes.byref(event))
        X.XFlush(display)

    state = {"accepted": None, "finished": False, "served": False}

    def serve(seconds, until):
        """Answers the target's requests for the data until until() holds or time runs out."""
        deadline = time.monotonic() + seconds
        event = XEvent()
        while time.monotonic() < deadline:
            if until():
                return True
            if not X.XPending(display):
                time.sleep(0.005)
                continue
            X.XNextEvent(display, ctypes.byref(event))
            if event.type == SelectionRequest:
                request = event.xselectionrequest
                reply = XEvent()
                reply.xselection.type = SelectionNotify
                reply.xselection.requestor = request.requestor
                reply.xselection.selection = request.selection
                reply.xselection.target = request.target
                reply.xselection.time = request.time
                reply.xselection.property = 0
                if request.target == uriList and request.property:
                    X.XChangeProperty(display, request.requestor, request.property, uriList, 8,
                                      PropModeReplace, data, len(data))
                    reply.xselection.property = request.property
                    state["served"] = True
                X.XSendEvent(display, request.requestor, 0, NoEventMask, ctypes.byref(reply))
                X.XFlush(display)
            elif event.type == ClientMessage:
                kind = event.xclient.message_type
                if kind == atom("XdndStatus"):
                    state["accepted"] = bool(event.xclient.data.l[1] & 1)
                elif kind == atom("XdndFinished"):
                    state["finished"] = True
        return until()

    copy = atom("XdndActionCopy")
    send("XdndEnter", source, 5 << 24, uriList, 0, 0)
    serve(0.3, lambda: False)  # the target may fetch the data as soon as it hears of it
    # The position until the target says whether it takes the drop there.
    for _ in range(20):
        state["accepted"] = None
        send("XdndPosition", source, 0, (rx.value << 16) | ry.value, 0, copy)
        if serve(1.0, lambda: state["accepted"] is not None) and state["accepted"]:
            break
    if not state["accepted"]:
        send("XdndLeave", source)
        print("xdnd_drop: the window does not take the drop", file=sys.stderr)
        return 1
    send("XdndDrop", source, 0, 0)
    ok = serve(20.0, lambda: state["finished"])
    X.XCloseDisplay(display)
    if not (ok or state["served"]):
        print("xdnd_drop: the target never took the data", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
