#!/usr/bin/python3
"""GStreamer's rtspsrc as an RTSP client for tests: plays an address over TCP, depayloads and
parses what comes (no decoder needed) and tells what it got.

Usage: rtspsrc_client.py URL [--seconds S] [--user U --password P]
Plays for S seconds (default 5) from the first frame on, then prints, one per line:
  CAPS <media type> <width>x<height>    once, from the parsed stream
  FRAME <seconds>                       each frame, on the monotonic clock (CLOCK_MONOTONIC)
  END <frames>                          played to the end
or "ERROR <message>" when the address is refused, fails or ends early (exit code 1).
"""
import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    Gst.init(None)
    pipeline = Gst.parse_launch(
        "rtspsrc name=src protocols=tcp latency=0 ! parsebin ! appsink name=sink sync=false "
        "emit-signals=true max-buffers=1000")
    src = pipeline.get_by_name("src")
    src.set_property("location", args.url)
    if args.user is not None:
        src.set_property("user-id", args.user)
        src.set_property("user-pw", args.password)
    loop = GLib.MainLoop()
    state = {"frames": 0, "first": None, "caps": False, "error": None}

    def on_sample(sink):
        sample = sink.emit("pull-sample")
        now = time.monotonic()
        if not state["caps"]:
            s = sample.get_caps().get_structure(0)
            ok_w, width = s.get_int("width")
            ok_h, height = s.get_int("height")
            print("CAPS %s %dx%d" % (s.get_name(), width if ok_w else 0, height if ok_h else 0),
                  flush=True)
            state["caps"] = True
        if state["first"] is None:
            state["first"] = now
        state["frames"] += 1
        print("FRAME %.3f" % now, flush=True)
        if now - state["first"] >= args.seconds:
            GLib.idle_add(loop.quit)
        return Gst.FlowReturn.OK

    pipeline.get_by_name("sink").connect("new-sample", on_sample)

    def on_message(_bus, message):
        if message.type == Gst.MessageType.ERROR:
            error, _debug = message.parse_error()
            state["error"] = error.message
            loop.quit()
        elif message.type == Gst.MessageType.EOS:
            state["error"] = "the stream ended"
            loop.quit()

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)

    # Nothing at all for this long is a failure too.
    def no_frames():
        if state["first"] is None:
            state["error"] = "no frame came"
            loop.quit()
        return False

    GLib.timeout_add_seconds(20, no_frames)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    if state["error"] is not None:
        print("ERROR %s" % state["error"], flush=True)
        return 1
    print("END %d" % state["frames"], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
